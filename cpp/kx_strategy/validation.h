#pragma once

#include <string>
#include <unordered_map>

#include "kx_common/result.h"
#include "kx_expr/model/value_type.h"
#include "kx_strategy/strategy_def.h"

namespace kx_strategy {

// Column name to type, for callers that know the columns a data source provides.
using ColumnTypes = std::unordered_map<std::string, kx_expr::ValueType>;

// Checks a definition before it is compiled; the first failure is DataError::Strategy. In this
// order: a blank name; no signal; per parameter (by ascending key) a key that differs from the
// name in its ParamSpec, a range bound that is not a number, a minimum above the maximum; per
// signal (by ascending name) a type error, then one of the position sizing; when `column_types`
// is given, columns that it lacks; last, Parameter nodes naming no declared parameter. Listed
// names are sorted ascending. Nothing is changed.
kx_common::Status validate_strategy(const StrategyDef& definition,
                                    const ColumnTypes* column_types = nullptr);

}  // namespace kx_strategy
