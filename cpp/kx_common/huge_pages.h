#pragma once

#include <cstddef>

namespace kx_common {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with transparent
// huge pages, where it runs them in madvise mode: a column of 10^7 values then faults in a few
// dozen pages instead of twenty thousand. Only a hint; nothing changes when it is refused.
void advise_huge_pages(void* data, size_t bytes);

// Blocks smaller than this are left alone: they hold less than one whole huge page.
inline constexpr size_t kHugePageAdviceMinBytes = size_t{4} << 20;

}  // namespace kx_common
