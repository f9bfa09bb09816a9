// Fuzz target of the strategy reader and compiler: any text must be read or refused, and any
// definition compiled or refused, without a crash, an internal error (thrown, so it aborts), a
// hang or undefined behaviour. What compiles is also evaluated over a few bars, scans included.
#include <arrow/api.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_strategy/strategy_compiler.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const kx_expr::InputColumns& bars() {
  static const kx_expr::InputColumns columns = [] {
    const auto column = [](std::initializer_list<double> values) {
      arrow::DoubleBuilder builder;
      check(builder.AppendValues(values.begin(), values.end()).ok());
      return builder.Finish().ValueOrDie();
    };
    arrow::Int64Builder timestamps;
    for (int64_t i = 0; i < 6; ++i) check(timestamps.Append(i * 60'000'000'000).ok());
    return kx_expr::InputColumns{
        {"open", column({10.0, 11.0, 10.5, 12.0, 11.5, 13.0})},
        {"high", column({11.0, 12.0, 11.5, 12.5, 12.0, 13.5})},
        {"low", column({9.5, 10.5, 10.0, 11.0, 11.0, 12.5})},
        {"close", column({10.5, 11.5, 11.0, 12.0, 11.8, 13.2})},
        {"volume", column({100.0, 150.0, 90.0, 200.0, 120.0, 300.0})},
        {"timestamp", timestamps.Finish().ValueOrDie()}};
  }();
  return columns;
}

// Every node reads only earlier nodes, and every output names a node.
void check_graph(const kx_expr::CompiledExpr& graph) {
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    for (uint64_t input : graph.nodes[i].inputs) check(input < i);
  }
  check(graph.output_indices.size() == graph.output_names.size());
  for (uint64_t output : graph.output_indices) check(output < graph.nodes.size());
}

void evaluate(const kx_expr::CompiledExpr& graph, const kx_expr::ParameterValues& params) {
  static const kx_expr::ExprEvaluator evaluator;
  auto outputs = evaluator.evaluate(graph, bars(), params);
  if (!outputs.ok()) {
    check(!outputs.error().display().empty());
    return;
  }
  for (const auto& [name, array] : *outputs) check(array->length() == 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto definition = kx_strategy::parse_json_strategy_def(text);
  if (!definition.ok()) {
    check(!definition.error().display().empty());
    return 0;
  }
  auto compiled = kx_strategy::compile_strategy(*definition);
  if (!compiled.ok()) {
    check(!compiled.error().display().empty());
    return 0;
  }
  check(compiled->signals.size() == definition->signals.size());
  for (const auto& [name, graph] : compiled->signals) {
    check(definition->signals.contains(name));
    check_graph(graph);
    evaluate(graph, compiled->parameters);
  }
  check_graph(compiled->position_sizing);
  evaluate(compiled->position_sizing, compiled->parameters);
  return 0;
}
