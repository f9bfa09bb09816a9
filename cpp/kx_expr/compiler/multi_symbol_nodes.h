#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_expr.h"

namespace kx_expr {

// Signals that need other symbols' data: a SymbolRef, or a cross-sectional mean or rank, applied
// directly to a column or to another signal named as a column.

// Some node, wherever it stands, is a SymbolRef.
bool has_symbol_ref_op(const CompiledExpr& expr);
// Some node is a CrossSectionalMean or CrossSectionalRank.
bool has_cross_sectional_op(const CompiledExpr& expr);

// (symbol, column or signal name) when the root (last node) is a SymbolRef over a Column;
// nothing when the root is no SymbolRef; an error when its operand is not a Column.
kx_common::Result<std::optional<std::pair<std::string, std::string>>> extract_symbol_ref(
    const CompiledExpr& expr);

// (column or signal name, true for rank / false for mean) of the first cross-sectional node in
// node order; nothing when there is none; an error when its operand is not a Column.
kx_common::Result<std::optional<std::pair<std::string, bool>>> extract_cross_sectional(
    const CompiledExpr& expr);

}  // namespace kx_expr
