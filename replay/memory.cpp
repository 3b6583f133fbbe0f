// Huge-page advice and reserve-without-zeroing for the prepared stream. Memory tuning only: nothing
// here changes a value.
#include "replay/detail/memory.h"

#include <sys/mman.h>
#include <unistd.h>
#if __has_include(<linux/mman.h>)
#include <linux/mman.h>  // MADV_COLLAPSE, which the C library's header may not have yet
#endif

#include <cstddef>
#include <cstdint>

namespace tv::detail {
namespace {

// Below this a buffer is not worth a huge-page hint.
constexpr std::size_t kHugePageHintBytes = std::size_t{4} << 20;
// The transparent huge page size, and room for the allocator's own header in front of a block.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kAllocatorHeaderBytes = 64;

// Asks for transparent huge pages on the pages that [data, data + bytes) touches. The advice covers
// whole pages of the allocation, its first partial page included. The allocator has already
// written its header into that first page, which would keep the first huge page's worth on
// small pages; when the block starts right at a huge-page boundary, that region is collapsed into
// a huge page at once.
void adviseHugePages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kHugePageHintBytes) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = start / page * page;
  const std::uintptr_t end = (start + bytes + page - 1) / page * page;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0) return;
#ifdef MADV_COLLAPSE
  const std::uintptr_t first_huge_page = start / kHugePageBytes * kHugePageBytes;
  if (start - first_huge_page < kAllocatorHeaderBytes) {
    madvise(reinterpret_cast<void*>(first_huge_page), kHugePageBytes, MADV_COLLAPSE);
  }
#endif
#else
  (void)data;
  (void)bytes;
#endif
}

// Capacity to reserve for `count` floats. A large buffer is rounded up so that its allocation
// (with the allocator's header) spans whole huge pages: the kernel then places such a mapping on
// a huge-page boundary, and every page of it can be a huge one. The spare tail, less than one huge
// page, is never touched.
std::size_t reservedCapacity(std::uint64_t count) {
  const auto bytes = static_cast<std::size_t>(count) * sizeof(float);
  if (bytes < kHugePageHintBytes) return static_cast<std::size_t>(count);
  const std::size_t whole_pages =
      (bytes + kAllocatorHeaderBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  return (whole_pages - kAllocatorHeaderBytes) / sizeof(float);
}

}  // namespace

void reserveForFilling(std::vector<float>& buffer, std::uint64_t count) {
  buffer.reserve(reservedCapacity(count));
  adviseHugePages(buffer.data(), buffer.capacity() * sizeof(float));
}

}  // namespace tv::detail
