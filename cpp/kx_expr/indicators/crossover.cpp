/*
 * Turns two columns of doubles into a Boolean column marking the rows where the first crosses the
 * second. Both kernels run one shared loop, which opens the inputs through the kernel frame,
 * compares each row with the one before and fills a value bitmap and a validity bitmap. They
 * differ only in the predicate they pass in.
 */
#include "kx_expr/indicators/crossover.h"

#include <arrow/util/bit_util.h>

#include <cmath>

#include "kx_common/arrow_util.h"

namespace kx_expr::indicators {
namespace {

template <typename Crosses>
ArrayResult crossover(const char* name, InputArrays inputs, size_t input_count, Crosses crosses) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs(name, 2, inputs, input_count));
  const F64Input& a = in[0];
  const F64Input& b = in[1];
  const auto m = static_cast<int64_t>(a.size());
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> values, arrow::AllocateEmptyBitmap(m));
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> validity, arrow::AllocateEmptyBitmap(m));
  uint8_t* value_bits = values->mutable_data();
  uint8_t* valid_bits = validity->mutable_data();
  int64_t nulls = 0;
  // Row 0 has no earlier row, so it is marked valid with its value bit left clear.
  if (m > 0) arrow::bit_util::SetBit(valid_bits, 0);
  for (int64_t i = 1; i < m; ++i) {
    const double a_now = a[i];
    const double b_now = b[i];
    const double a_before = a[i - 1];
    const double b_before = b[i - 1];
    if (std::isnan(a_now) || std::isnan(b_now) || std::isnan(a_before) || std::isnan(b_before)) {
      // Both bitmaps start zeroed, so skipping a row leaves it null. The count goes to ArrayData
      // as it stands and must match the clear validity bits; one NaN at row 5 costs rows 5 and 6.
      ++nulls;
      continue;
    }
    arrow::bit_util::SetBit(valid_bits, i);
    if (crosses(a_before, b_before, a_now, b_now)) arrow::bit_util::SetBit(value_bits, i);
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), m, {std::move(validity), std::move(values)}, nulls));
}

}  // namespace

ArrayResult cross_above(InputArrays inputs, size_t input_count) {
  return crossover("cross_above", inputs, input_count,
                   [](double a_before, double b_before, double a_now, double b_now) {
                     // Equality counts on the earlier row only: a = 1, 2, 3 against a constant 2
                     // is true on the last row alone.
                     return a_before <= b_before && a_now > b_now;
                   });
}

ArrayResult cross_below(InputArrays inputs, size_t input_count) {
  return crossover("cross_below", inputs, input_count,
                   [](double a_before, double b_before, double a_now, double b_now) {
                     return a_before >= b_before && a_now < b_now;
                   });
}

}  // namespace kx_expr::indicators
