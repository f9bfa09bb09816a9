#pragma once

#include <arrow/array.h>

#include <vector>

#include "kx_common/result.h"

namespace kx_common {

// Per row ((open + high) + low + close) * 0.25, on the stored values: a null slot contributes
// whatever value it stores. The arrays must have the same length (DataError::Data otherwise).
Result<std::vector<double>> collect_f64_vec(const arrow::DoubleArray& open,
                                            const arrow::DoubleArray& high,
                                            const arrow::DoubleArray& low,
                                            const arrow::DoubleArray& close);

}  // namespace kx_common
