#pragma once

// The order in which a strategy's signals are evaluated. A signal depends on another when one of
// its Column nodes carries the other's name; a signal naming itself is no dependency.

#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_expr.h"

namespace kx_core {

using CompiledSignals = std::unordered_map<std::string, kx_expr::CompiledExpr>;
using SignalLevels = std::vector<std::vector<std::string>>;

// Every signal after the signals it reads: the ready signals in ascending byte order form a
// queue, and each batch of signals that becomes ready while one name is taken off the queue
// joins its back, sorted. Depends only on the graph and the names. A cycle fails with Strategy
// "circular dependency detected among signals".
kx_common::Result<std::vector<std::string>> signal_dependency_order(
    const CompiledSignals& signals);

// Level 0 holds the signals without dependencies; level k + 1 those whose last dependency lies in
// level k; each level sorted by name. Every signal of a level reads only earlier levels.
kx_common::Result<SignalLevels> signal_levels(const CompiledSignals& signals);

}  // namespace kx_core
