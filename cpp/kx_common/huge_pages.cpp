/*
 * Shrinks a block to its whole 2 MiB pages and advises those, ignoring the result.
 */
#include "kx_common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace kx_common {

void advise_huge_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (data == nullptr || bytes < kHugePageAdviceMinBytes) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // The start is rounded up and the end down: 5 MiB beginning at 3 MiB gives [4, 8) MiB, so memory
  // outside the block is not advised.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace kx_common
