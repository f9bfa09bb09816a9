/*
 * Turns the Python arguments of batch and sweep calls into owned C++ inputs, and full run outputs
 * back into a Python list. A call first converts its arguments, then parses the texts, then
 * compiles, and stops at the first failure with nullopt and a Python error set. All of this needs
 * the interpreter lock; the returned structs hold no Python objects, so the drivers can use them
 * after it is released.
 */
#include "kx_python/multi_run_support.h"

#include <unistd.h>

#include <span>
#include <string>
#include <utility>

#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/datastore.h"
#include "kx_python/boundary.h"
#include "kx_python/py_ref.h"
#include "kx_python/entry_support.h"
#include "kx_strategy/strategy_def.h"

namespace kx_python {

// An empty list is no error here and yields an empty vector.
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
  // sysconf answers -1 on failure, so the sign is tested before the cast; -1 as uint64_t would ask
  // for 18446744073709551615 threads. A count given by the caller is not capped.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint64_t>(online) : 4;
}

bool convert_max_parallelism(PyObject* slot, uint64_t& out) {
  out = 0;
  if (slot == nullptr) return true;
  return convert_argument("max_parallelism", [&] { return to_uint64(slot, out); });
}

std::optional<BatchCall> read_batch_call(std::string_view function, PyObject* args,
                                         PyObject* kwargs) {
  static constexpr std::string_view kParameters[] = {"strategy_jsons", "config_json", "store",
                                                     "max_parallelism"};
  const Signature signature{function, "", kParameters, 3};
  PyObject* slots[4];
  if (!extract_call_arguments(signature, args, kwargs, slots)) return std::nullopt;
  std::vector<std::string> strategy_jsons;
  std::string config_json;
  // The && stops at the first failed conversion, so no second conversion runs with a Python error
  // pending.
  const bool converted =
      convert_argument("strategy_jsons", [&] { return to_text_list(slots[0], strategy_jsons); }) &&
      convert_argument("config_json", [&] { return to_text(slots[1], config_json); });
  if (!converted) return std::nullopt;
  auto store = DataStoreClass::extract_argument(slots[2], "store");
  if (!store) return std::nullopt;
  uint64_t max_parallelism = 0;
  if (!convert_max_parallelism(slots[3], max_parallelism)) return std::nullopt;

  auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
  if (!config) return std::nullopt;
  auto strategies = compile_strategy_list(strategy_jsons);
  if (!strategies) return std::nullopt;
  // The store pointer is copied, not moved, because the DataStore object goes on using it; the
  // copy keeps the backend alive for the whole run.
  return BatchCall{std::move(*strategies), std::move(*config), (*store)->store,
                   resolve_max_parallelism(max_parallelism)};
}

// The slots must hold at least five entries in the order of the sweep parameters. When bind_rest
// returns false it must have set a Python error, since the entry point then returns nullptr.
std::optional<SweepCall> read_sweep_call(const Signature& signature, PyObject* const* slots,
                                         const std::function<bool()>& bind_rest) {
  std::string strategy_json;
  std::string param_grid_json;
  std::string config_json;
  if (!convert_text_arguments(signature, std::span<PyObject* const>(slots, 3),
                              {&strategy_json, &param_grid_json, &config_json})) {
    return std::nullopt;
  }
  auto store = DataStoreClass::extract_argument(slots[3], "store");
  if (!store) return std::nullopt;
  uint64_t max_parallelism = 0;
  if (!convert_max_parallelism(slots[4], max_parallelism)) return std::nullopt;
  if (!bind_rest()) return std::nullopt;

  auto definition = parsed_or_raise(kx_strategy::parse_json_strategy_def(strategy_json));
  if (!definition) return std::nullopt;
  auto grid = parsed_or_raise(kx_core::parse_json_param_grid(param_grid_json));
  if (!grid) return std::nullopt;
  auto config = parsed_or_raise(kx_core::parse_json_backtest_config(config_json));
  if (!config) return std::nullopt;
  // Compilation waits until the grid and the configuration are parsed, so a strategy that parses
  // but does not compile is reported after an error in either of them.
  auto strategy = compile_or_raise(*definition);
  if (!strategy) return std::nullopt;
  return SweepCall{std::move(*strategy), std::move(*grid), std::move(*config), (*store)->store,
                   resolve_max_parallelism(max_parallelism)};
}

PyObject* backtest_results_to_list(std::vector<kx_core::RunOutput>&& outputs) {
  return objects_to_list(std::move(outputs), &new_backtest_result_object);
}

}  // namespace kx_python
