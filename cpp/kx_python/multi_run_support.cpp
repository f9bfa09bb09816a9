#include "kx_python/multi_run_support.h"

#include <unistd.h>

#include <utility>

#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/py_ref.h"
#include "kx_python/entry_support.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

std::optional<kx_strategy::CompiledStrategy> parse_and_compile_strategy(std::string_view text) {
  auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(text));
  if (!definition) return std::nullopt;
  return compile_or_raise(*definition);
}

std::optional<std::vector<kx_strategy::CompiledStrategy>> compile_strategy_list(
    const std::vector<std::string>& texts) {
  std::vector<kx_strategy::CompiledStrategy> strategies;
  strategies.reserve(texts.size());
  for (const std::string& text : texts) {
    auto strategy = parse_and_compile_strategy(text);
    if (!strategy) return std::nullopt;
    strategies.push_back(std::move(*strategy));
  }
  return strategies;
}

uint64_t resolve_max_parallelism(uint64_t max_parallelism) {
  if (max_parallelism != 0) return max_parallelism;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint64_t>(online) : 4;
}

PyObject* backtest_results_to_list(std::vector<kx_core::RunOutput>&& outputs) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(outputs.size())));
  if (!list) {
    PyErr_Print();
    panic("Python API call failed");
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    PyObject* result = new_backtest_result_object(std::move(outputs[i]));
    // The list releases the objects already made; the remaining outputs go with the vector.
    if (result == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), result);
  }
  return list.release();
}

}  // namespace kx_python
