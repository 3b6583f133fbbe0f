// Memory tuning for the large sample buffers the library fills: room reserved at the final size
// without zero-filling, on huge pages where the kernel offers them. Internal to the library.
#pragma once

#include <cstdint>
#include <vector>

namespace tv::detail {

// Reserves room for at least `count` values in the empty `buffer`, to be filled by appending. A
// large buffer is rounded up to whole huge pages and advised for them, so that filling it takes a
// few dozen page faults instead of tens of thousands; a small one gets exactly `count`. Best
// effort: where the kernel has no such advice the pages stay ordinary. The values are unchanged.
void reserveForFilling(std::vector<float>& buffer, std::uint64_t count);

}  // namespace tv::detail
