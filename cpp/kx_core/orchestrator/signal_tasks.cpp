/*
 * Evaluates the signals of one symbol against an environment, a map from column name to array. The
 * environment starts with the symbol's bars, is overlaid with extra-timeframe and exogenous
 * columns, and then receives each signal's result under the signal's name, which is how a later
 * signal reads an earlier one. One task walks dependency levels and evaluates the signals of a
 * level in parallel; the other walks a flat list in order with an evaluator of its own. Both
 * depend on the caller's ordering, since nothing here works out dependencies.
 */
#include "kx_core/orchestrator/signal_tasks.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kx_common/pool.h"
#include "kx_core/alignment/asof.h"
#include "kx_core/alignment/resample.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core {
namespace {

using kx_common::DataError;

// The environment's nanosecond timestamps; empty when the column is missing or of another type.
std::span<const int64_t> env_timestamps(const SymbolEnv& env) {
  const auto found = env.find("timestamp");
  if (found == env.end() || found->second == nullptr) return {};
  const arrow::Array& column = *found->second;
  // The unit is read only once the type id has matched, because the cast is valid for timestamp
  // types alone.
  if (column.type_id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*column.type()).unit() != arrow::TimeUnit::NANO) {
    return {};
  }
  const auto& timestamps = static_cast<const arrow::TimestampArray&>(column);
  // This is a view of the array's memory, usable only while the array is alive; the environment
  // entry keeps it so.
  return {timestamps.raw_values(), static_cast<size_t>(timestamps.length())};
}

// Given buckets, a Float64 column is reduced to one value per bucket so that it lines up with the
// coarse bars. Without buckets, or when the column is null, empty or of another type, it is passed
// on unchanged.
std::shared_ptr<arrow::Array> exo_column_for_env(const std::shared_ptr<arrow::Array>& column,
                                                 const BucketList* buckets) {
  if (buckets == nullptr || column == nullptr || column->type_id() != arrow::Type::DOUBLE ||
      column->length() == 0) {
    return column;
  }
  return alignment::gather_f64_clamped(*buckets, static_cast<const arrow::DoubleArray&>(*column));
}

}  // namespace

kx_common::Result<SymbolEnv> build_symbol_env(SymbolId symbol, const SymbolEnvInputs& inputs) {
  BatchPtr batch;
  // When coarse batches are given they are the only source: a symbol missing from them is an
  // error, with no fallback to the aligned bars.
  if (inputs.coarse_batches != nullptr) {
    const auto found = inputs.coarse_batches->find(symbol);
    if (found == inputs.coarse_batches->end() || found->second == nullptr) {
      return DataError::data("missing coarse bars for " + kx_data::symbol_id_debug(symbol));
    }
    batch = found->second;
  } else {
    const auto found = inputs.aligned_bars->find(symbol);
    if (found == inputs.aligned_bars->end() || found->second == nullptr) {
      return DataError::data("missing aligned bars for " + kx_data::symbol_id_debug(symbol));
    }
    batch = found->second;
  }
  SymbolEnv env;
  // Room for columns added later, to spare rehashing; it is not a limit.
  env.reserve(static_cast<size_t>(batch->num_columns()) + 8);
  for (int i = 0; i < batch->num_columns(); ++i) {
    // The environment shares the batch's arrays and copies no values.
    env[batch->schema()->field(i)->name()] = batch->column(i);
  }
  if (inputs.mtf_columns != nullptr) {
    const auto found = inputs.mtf_columns->find(symbol);
    // Unlike missing bars, having no extra-timeframe columns is not an error.
    if (found != inputs.mtf_columns->end()) {
      for (const auto& [name, column] : found->second) env[name] = column;
    }
  }
  if (inputs.exo_columns != nullptr) {
    for (const auto& [name, column] : *inputs.exo_columns) {
      env[name] = exo_column_for_env(column, inputs.buckets);
    }
  }
  if (inputs.exo_sources != nullptr) {
    // The join reads the "timestamp" entry of the environment, so the bars must already be in it.
    // With coarse batches those are the coarse timestamps, and no bucket reduction is needed.
    const auto found = inputs.exo_sources->find(symbol);
    if (found != inputs.exo_sources->end() && found->second != nullptr) {
      // A source that cannot be joined leaves the environment without its columns.
      auto joined = alignment::asof_join_exo_columns(*found->second, env_timestamps(env));
      if (joined.ok()) {
        for (auto& [name, column] : *joined) env[name] = std::move(column);
      }
    }
  }
  return env;
}

kx_common::Result<const kx_expr::CompiledExpr*> compiled_signal(
    const kx_strategy::CompiledStrategy& strategy, const std::string& name) {
  const auto found = strategy.signals.find(name);
  if (found == strategy.signals.end()) {
    return DataError::strategy("missing compiled signal for '" + name + "'");
  }
  // Points into the strategy's own map, so it is valid only while the strategy lives and its
  // signals are unchanged.
  return &found->second;
}

const std::shared_ptr<arrow::Array>* output_entry(const kx_expr::OutputColumns& outputs) {
  const auto named = outputs.find("output");
  if (named != outputs.end()) return &named->second;
  const std::shared_ptr<arrow::Array>* first = nullptr;
  const std::string* first_name = nullptr;
  // Names are compared explicitly, so the choice does not depend on iteration order: outputs "b"
  // and "a" give "a". The returned pointer refers into the map passed in.
  for (const auto& [name, column] : outputs) {
    if (first_name == nullptr || name < *first_name) {
      first_name = &name;
      first = &column;
    }
  }
  return first;
}

kx_common::Result<NamedArray> level_signal_eval_task(const std::string& name,
                                                     const SymbolEnv& env,
                                                     const kx_strategy::CompiledStrategy& strategy,
                                                     const kx_expr::SignalEvaluator& evaluator) {
  KX_ASSIGN_OR_RETURN(const kx_expr::CompiledExpr* compiled, compiled_signal(strategy, name));
  KX_ASSIGN_OR_RETURN(auto outputs, evaluator.evaluate(*compiled, env, strategy.parameters));
  const auto* output = output_entry(outputs);
  if (output == nullptr) return DataError::expression("signal '" + name + "' produced no output");
  // Copying the shared pointer keeps the array alive after the outputs map is destroyed on return.
  return NamedArray(name, *output);
}

kx_common::Result<std::pair<SymbolId, SymbolEnv>> run_signal_eval_task(
    SymbolId symbol, const SignalTaskContext& context) {
  KX_ASSIGN_OR_RETURN(SymbolEnv env, build_symbol_env(symbol, context.env_inputs));
  const auto& strategy = *context.strategy;
  const auto& evaluator = *context.evaluator;
  // Levels run strictly one after another, because a level may read what earlier ones inserted.
  for (const std::vector<std::string>& level : *context.levels) {
    if (level.empty()) continue;
    // A lone signal is evaluated on the calling thread, without going through the parallel map.
    if (level.size() == 1) {
      KX_ASSIGN_OR_RETURN(NamedArray result,
                          level_signal_eval_task(level.front(), env, strategy, evaluator));
      // Assignment replaces an entry of the same name, so a signal named like a bar column hides
      // that column from later signals.
      env[result.first] = std::move(result.second);
      continue;
    }
    // The environment is only read while the workers run. Inserting from inside the lambda would
    // be a data race and could show one signal of the level another's result.
    auto results = kx_common::parallel_map(level.size(), [&](size_t i) {
      return level_signal_eval_task(level[i], env, strategy, evaluator);
    });
    // Errors are looked for by position, not by which worker finished first, so the reported error
    // is repeatable: if the second and third signals fail, the second's error is returned.
    for (auto& result : results) {
      if (!result.ok()) return std::move(result).error();
    }
    // Reached only when the whole level succeeded, so each result holds a value.
    for (auto& result : results) env[result->first] = std::move(result->second);
  }
  return std::pair<SymbolId, SymbolEnv>(symbol, std::move(env));
}

kx_common::Result<std::pair<SymbolId, SymbolEnv>> lite_signal_eval_task(
    SymbolId symbol, const LiteSignalTaskContext& context) {
  KX_ASSIGN_OR_RETURN(SymbolEnv env, build_symbol_env(symbol, context.env_inputs));
  // Lite runs of one batch or sweep read the same bar arrays, so their windowed and indicator
  // results are shared through the call's cache.
  const kx_expr::ExprEvaluator evaluator = context.cache != nullptr
                                               ? kx_expr::ExprEvaluator::with_handle(context.cache)
                                               : kx_expr::ExprEvaluator();
  // The list must already be in dependency order: a signal that reads "a" finds it only if "a"
  // comes earlier.
  for (const std::string& name : *context.signals) {
    KX_ASSIGN_OR_RETURN(NamedArray result,
                        level_signal_eval_task(name, env, *context.strategy, evaluator));
    env[result.first] = std::move(result.second);
  }
  return std::pair<SymbolId, SymbolEnv>(symbol, std::move(env));
}

}  // namespace kx_core
