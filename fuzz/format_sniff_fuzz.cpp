// Arbitrary bytes through the header probe behind the refusal hints: it must return, whatever the
// chunk sizes (a Wave64 size of 2^64 - 7 once made its walk loop forever), and what it reports
// must lie in the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/scratch_file.h"
#include "replay/format_sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tv::fuzz::ScratchFile scratch;
  const std::optional<tv::HeaderProbe> probe = tv::probeHeaderOf(scratch.write(data, size));
  if (!probe || probe->file_size != size || probe->first_bytes.size() > 4) std::abort();
  if (probe->data_before_format && probe->has_format) std::abort();
  return 0;
}
