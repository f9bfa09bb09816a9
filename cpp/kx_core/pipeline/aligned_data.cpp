/*
 * Answers whether a symbol has its own bar on a grid row, treating an absent or null mask as yes.
 */
#include "kx_core/pipeline/aligned_data.h"

namespace kx_core {

bool is_own_row(const AlignedBars& aligned, SymbolId symbol, size_t row) {
  const auto found = aligned.own_rows.find(symbol);
  if (found == aligned.own_rows.end() || found->second == nullptr) return true;
  return found->second->Value(static_cast<int64_t>(row));
}

}  // namespace kx_core
