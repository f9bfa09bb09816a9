/*
 * Ranks a column by sorting its non-null rows and writing each sorted position back to the row it
 * came from.
 */
#include "kx_expr/series/rank.h"

#include <algorithm>

#include "kx_expr/float_input.h"
#include "kx_expr/total_order.h"

namespace kx_expr {

OperatorResult eval_rank(InputArrays inputs) {
  if (inputs.empty()) return kx_common::DataError::expression("rank expects one argument");
  KX_ASSIGN_OR_RETURN(auto array, as_float64_array(inputs[0]));
  const ColumnView x(*array);
  struct Entry {
    // Integer keys give std::sort a consistent order, which `<` on doubles would not once a NaN is
    // present.
    uint64_t key;
    size_t row;
  };
  std::vector<Entry> entries;
  entries.reserve(x.length);
  for (size_t i = 0; i < x.length; ++i) {
    if (x.valid(i)) entries.push_back({total_order_key(x.values[i]), i});
  }
  // Rows are unique, so ordering by (key, row) is the stable sort by value.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.row < b.row;
  });
  indicators::FloatList out(x.length, kNaN);
  // For 30, null, 10, 30 the sorted rows are 2, 0, 3, giving 2, NaN, 1, 3.
  for (size_t k = 0; k < entries.size(); ++k) out[entries[k].row] = static_cast<double>(k + 1);
  return indicators::wrap_f64_output(std::move(out));
}

}  // namespace kx_expr
