/*
 * Computes signals that need columns of other symbols and stores each result under the signal's
 * name in the symbols' environments. Cross-sectional signals combine one column over the universe,
 * symbol-ref signals hand one symbol's column to the others, and composite signals are evaluated
 * per symbol after their references have been turned into plain columns. The environments are the
 * shared state: a column must already be there when a pass looks it up, so the order of passes and
 * of signals within a list matters. An error leaves the results written before it in place.
 */
#include "kx_core/pipeline/multi_symbol_signals.h"

#include <arrow/type.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include "kx_core/orchestrator/signal_tasks.h"
#include "kx_expr/compiler/multi_symbol_nodes.h"
#include "kx_expr/evaluator/cross_sectional.h"

namespace kx_core {
namespace {

using kx_common::DataError;
using kx_data::symbol_id_debug;

bool is_cross_sectional(const kx_expr::NodeOp& op) {
  return std::holds_alternative<kx_expr::node::CrossSectionalMean>(op) ||
         std::holds_alternative<kx_expr::node::CrossSectionalRank>(op);
}

// One SymbolRef of a composite signal, read from another symbol's environment.
struct SourceColumn {
  // Built from the symbol text and the column, and used as the key in the environments of the
  // symbols being evaluated.
  std::string name;    // the column the rewritten graph reads
  std::string column;  // the column of the referenced symbol
  SymbolId symbol = 0;
  // The symbol as the signal wrote it, kept for the error message about coinciding names.
  std::string symbol_text;
};

// The joined name is not unique: symbol "A_B" with column "C" and symbol "A" with column "B_C"
// both give "__sr_A_B_C". rewrite_symbol_refs refuses such a pair.
std::string source_column_name(const std::string& symbol_text, const std::string& column) {
  return "__sr_" + symbol_text + "_" + column;
}

// A signal's own copy of its compiled graph, rewritten once and then evaluated for each symbol.
struct RewrittenSignal {
  std::string name;
  kx_expr::CompiledExpr graph;
};

// Replaces every SymbolRef over a Column by a Column of its source column, recording the source.
// Two references whose source names coincide must read the same symbol's same column.
kx_common::Status rewrite_symbol_refs(
    const std::string& signal, kx_expr::CompiledExpr& graph,
    const std::unordered_map<std::string, SymbolId>& symbol_map,
    std::vector<SourceColumn>& sources, std::unordered_map<std::string, size_t>& source_by_name) {
  // Nodes are changed in place and none is added or removed, so the input indices of the other
  // nodes stay valid. For nodes [Column close, Column close, SymbolRef AA of 1, difference of 0
  // and 2], node 2 becomes Column "__sr_AA_close" without inputs and node 3 is untouched; node 1
  // stays in the graph.
  for (kx_expr::CompiledNode& node : graph.nodes) {
    const auto* symbol_ref = std::get_if<kx_expr::node::SymbolRef>(&node.op);
    if (symbol_ref == nullptr || node.inputs.size() != 1 ||
        node.inputs.front() >= graph.nodes.size()) {
      continue;
    }
    const auto* column = std::get_if<kx_expr::node::Column>(&graph.nodes[node.inputs.front()].op);
    if (column == nullptr) continue;  // the evaluator refuses it
    // This refers into node.op, which is overwritten at the end of the iteration, so the text has
    // to be copied into the source before that.
    const std::string& text = symbol_ref->symbol;
    const auto resolved = symbol_map.find(text);
    if (resolved == symbol_map.end()) {
      return DataError::expression("SymbolRef in composite signal '" + signal +
                                   "' references symbol '" + text +
                                   "' which is not in the universe or symbol_names mapping");
    }
    SourceColumn source{source_column_name(text, column->name), column->name, resolved->second,
                        text};
    // The stored index is the position the push_back below will fill. A repeated reference, even
    // from another signal of the same call, finds the entry and adds no second source.
    const auto [known, inserted] = source_by_name.try_emplace(source.name, sources.size());
    if (!inserted) {
      const SourceColumn& other = sources[known->second];
      if (other.symbol != source.symbol || other.column != source.column) {
        return DataError::expression("SymbolRef source column '" + source.name +
                                     "' of composite signal '" + signal +
                                     "' stands for both symbol '" + other.symbol_text +
                                     "' column '" + other.column + "' and symbol '" + text +
                                     "' column '" + source.column + "'");
      }
    } else {
      sources.push_back(source);
    }
    node.op = kx_expr::node::Column{source.name};
    node.inputs.clear();
  }
  return {};
}

}  // namespace

// The arrays come back in the order of `symbols`, which lets the caller match result i to
// symbols[i]. One symbol without the column fails the whole collection, so a mean or rank is not
// taken over part of the universe.
kx_common::Result<std::vector<std::shared_ptr<arrow::DoubleArray>>> try_collect_results(
    const std::vector<SymbolId>& symbols, const SymbolEnvs& envs, const std::string& column,
    const std::string& signal) {
  std::vector<std::shared_ptr<arrow::DoubleArray>> columns;
  columns.reserve(symbols.size());
  for (const SymbolId symbol : symbols) {
    const auto env = envs.find(symbol);
    if (env == envs.end()) return DataError::data("missing env for " + symbol_id_debug(symbol));
    const auto found = env->second.find(column);
    if (found == env->second.end() || found->second == nullptr) {
      return DataError::expression("cross-sectional signal '" + signal + "' references column '" +
                                   column + "' which is not available in symbol " +
                                   symbol_id_debug(symbol) + " env");
    }
    // The static cast below checks nothing, so another array type must be turned away here.
    if (found->second->type_id() != arrow::Type::DOUBLE) {
      return DataError::expression("cross-sectional input '" + column +
                                   "' must be Float64Array");
    }
    columns.push_back(std::static_pointer_cast<arrow::DoubleArray>(found->second));
  }
  return columns;
}

kx_common::Status check_cross_sectional_shape(const std::string& signal,
                                              const kx_expr::CompiledExpr& compiled) {
  // The node count stands for "none found", and such a graph passes.
  size_t first = compiled.nodes.size();
  for (size_t i = 0; i < compiled.nodes.size(); ++i) {
    if (is_cross_sectional(compiled.nodes[i].op)) {
      first = i;
      break;
    }
  }
  // The first cross-sectional node has to be the last node of the graph. A column and its mean
  // give first = 1 of 2 nodes and pass; adding a constant to that mean makes 4 nodes, and 1 + 1 is
  // not 4, so it is refused. A rank of a mean fails the same way.
  if (first == compiled.nodes.size() || first + 1 == compiled.nodes.size()) return {};
  return DataError::expression(
      "cross-sectional signal '" + signal +
      "' must be a single cross-sectional mean or rank of a column or signal name; define the "
      "rest of the expression as a separate signal");
}

// Configured names replace the numeric texts instead of adding to them: without names, symbol 7 is
// found as "7", but once any name is set only the configured names resolve. A name may map to an
// id outside `symbols`; the later environment lookup decides whether that works.
std::unordered_map<std::string, SymbolId> symbol_text_map(
    const std::map<std::string, uint32_t>& symbol_names, const std::vector<SymbolId>& symbols) {
  std::unordered_map<std::string, SymbolId> map;
  if (!symbol_names.empty()) {
    for (const auto& [text, id] : symbol_names) map.emplace(text, id);
    return map;
  }
  for (const SymbolId symbol : symbols) map.emplace(std::to_string(symbol), symbol);
  return map;
}

kx_common::Status apply_cross_sectional_signals(const std::vector<std::string>& signals,
                                                const kx_strategy::CompiledStrategy& strategy,
                                                const std::vector<SymbolId>& symbols,
                                                SymbolEnvs& envs) {
  // Results are stored before the next signal is read, so a signal may use the output of one
  // listed earlier, but not of one listed later.
  for (const std::string& signal : signals) {
    KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* compiled, compiled_signal(strategy, signal));
    KX_ASSIGN_OR_RETURN(auto found, kx_expr::extract_cross_sectional(*compiled));
    if (!found) {
      return DataError::expression("signal '" + signal +
                                   "' marked as cross-sectional but no cross-section op found");
    }
    const auto& [column, is_rank] = *found;
    KX_ASSIGN_OR_RETURN(auto inputs, try_collect_results(symbols, envs, column, signal));
    const kx_expr::Float64Columns results =
        is_rank ? kx_expr::cross_sectional_rank(inputs) : kx_expr::cross_sectional_mean(inputs);
    // try_collect_results has already found an environment for each symbol, so the indexing here
    // adds no new symbol to envs.
    for (size_t i = 0; i < symbols.size() && i < results.size(); ++i) {
      envs[symbols[i]][signal] = results[i];
    }
  }
  return {};
}

kx_common::Status apply_symbol_ref_signals(const std::vector<std::string>& signals,
                                           const kx_strategy::CompiledStrategy& strategy,
                                           const std::map<std::string, uint32_t>& symbol_names,
                                           const std::vector<SymbolId>& symbols,
                                           SymbolEnvs& envs) {
  if (signals.empty()) return {};
  const auto symbol_map = symbol_text_map(symbol_names, symbols);
  for (const std::string& signal : signals) {
    KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* compiled, compiled_signal(strategy, signal));
    KX_ASSIGN_OR_RETURN(auto found, kx_expr::extract_symbol_ref(*compiled));
    if (!found) {
      return DataError::expression("signal '" + signal +
                                   "' marked as symbol-ref but no SymbolRef op found");
    }
    const auto& [text, column] = *found;
    const auto resolved = symbol_map.find(text);
    if (resolved == symbol_map.end()) {
      return DataError::expression("SymbolRef in signal '" + signal + "' references symbol '" +
                                   text +
                                   "' which is not in the universe or symbol_names mapping");
    }
    // The source only needs an environment; it does not have to be one of `symbols`.
    const SymbolId source = resolved->second;
    const auto env = envs.find(source);
    if (env == envs.end()) return DataError::data("missing env for " + symbol_id_debug(source));
    const auto array = env->second.find(column);
    if (array == env->second.end()) {
      return DataError::expression("SymbolRef signal '" + signal + "' references column '" +
                                   column + "' which is not available in symbol '" + text +
                                   "' (" + symbol_id_debug(source) + ") env");
    }
    // One array, shared by every symbol's environment.
    const std::shared_ptr<arrow::Array> shared = array->second;
    // The source's own environment may be among those written, so the loop uses the copied pointer
    // and not the iterator `array`. A symbol without an environment is passed over here, whereas
    // the other two passes report it as an error.
    for (const SymbolId symbol : symbols) {
      const auto target = envs.find(symbol);
      if (target != envs.end()) target->second[signal] = shared;
    }
  }
  return {};
}

kx_common::Status apply_composite_signals(const std::vector<std::string>& signals,
                                          const kx_strategy::CompiledStrategy& strategy,
                                          const kx_expr::SignalEvaluator& evaluator,
                                          const std::map<std::string, uint32_t>& symbol_names,
                                          const std::vector<SymbolId>& symbols,
                                          SymbolEnvs& envs) {
  if (signals.empty()) return {};
  const auto symbol_map = symbol_text_map(symbol_names, symbols);
  std::vector<RewrittenSignal> rewritten;
  rewritten.reserve(signals.size());
  // Shared by the signals of this call, so that a column referenced by several of them is looked
  // up once and name clashes between signals are caught too.
  std::vector<SourceColumn> sources;
  std::unordered_map<std::string, size_t> source_by_name;
  for (const std::string& signal : signals) {
    KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* compiled, compiled_signal(strategy, signal));
    // The strategy's graph is const and must keep its SymbolRef nodes, so the rewrite works on a
    // copy.
    RewrittenSignal copy{signal, *compiled};
    KX_TRY(rewrite_symbol_refs(signal, copy.graph, symbol_map, sources, source_by_name));
    rewritten.push_back(std::move(copy));
  }

  // Looked up once and shared by every symbol's environment.
  std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> source_arrays;
  source_arrays.reserve(sources.size());
  // Lookups finish before any composite is evaluated, so each symbol sees the same source arrays
  // whatever its place in the order. It also means that a SymbolRef cannot read a composite first
  // produced by this call: its column is not found and the call fails.
  for (const SourceColumn& source : sources) {
    const auto env = envs.find(source.symbol);
    if (env == envs.end()) {
      return DataError::data("missing env for source " + symbol_id_debug(source.symbol));
    }
    const auto array = env->second.find(source.column);
    if (array == env->second.end()) {
      return DataError::expression("source column '" + source.column + "' not found in " +
                                   symbol_id_debug(source.symbol) + " env");
    }
    source_arrays.emplace_back(source.name, array->second);
  }

  for (const SymbolId symbol : symbols) {
    const auto env = envs.find(symbol);
    if (env == envs.end()) return DataError::data("missing env for " + symbol_id_debug(symbol));
    // An entry already present under a source name is kept, not replaced. The added entries stay
    // in the environment after the call.
    for (const auto& [name, array] : source_arrays) env->second.try_emplace(name, array);
    // Signals run in list order within one symbol, so a plain column reference can read a
    // composite stored earlier in this loop for the same symbol.
    for (const RewrittenSignal& signal : rewritten) {
      KX_ASSIGN_OR_RETURN(auto outputs,
                          evaluator.evaluate(signal.graph, env->second, strategy.parameters));
      const auto* output = output_entry(outputs);
      if (output == nullptr) {
        return DataError::expression("signal '" + signal.name + "' produced no output");
      }
      env->second[signal.name] = *output;
    }
  }
  return {};
}

}  // namespace kx_core
