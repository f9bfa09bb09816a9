#pragma once

#include <cstddef>
#include <vector>

namespace kx_core {

// Rows first..last (both inclusive) of a fine grid that form one coarse bar.
struct BucketRange {
  size_t first = 0;
  size_t last = 0;
  bool operator==(const BucketRange&) const = default;
};
// Contiguous, in grid order, covering every row once.
using BucketList = std::vector<BucketRange>;

}  // namespace kx_core
