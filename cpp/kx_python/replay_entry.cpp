// py_replay: reruns a recorded backtest from its manifest.
#include <memory>
#include <string>

#include "kx_core/config/run_manifest.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_python/arguments.h"
#include "kx_python/backtest_result.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/gil.h"

namespace kx_python {

namespace {

constexpr std::string_view kParameters[] = {"manifest_json", "strategy_json", "store"};
// The 3 makes all the parameters required and matches the size of slots below.
constexpr Signature kSignature{"py_replay", "", kParameters, 3};

PyObject* py_replay(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[3];
    if (!extract_call_arguments(kSignature, args, kwargs, slots)) return nullptr;
    std::string manifest_json;
    std::string strategy_json;
    // Two targets for three slots: the texts come from slots 0 and 1, and the store in slot 2 is
    // extracted separately.
    if (!convert_text_arguments(kSignature, slots, {&manifest_json, &strategy_json})) {
      return nullptr;
    }
    auto store = DataStoreClass::extract_argument(slots[2], "store");
    if (!store) return nullptr;
    // The manifest is read first, so its fault is the one reported when both texts are faulty.
    auto manifest = parsed_or_raise(kx_core::parse_json_run_manifest(manifest_json));
    if (!manifest) return nullptr;
    auto strategy = parse_and_compile_strategy(strategy_json);
    if (!strategy) return nullptr;
    // Holding a shared pointer of our own keeps the backend alive while other Python threads run
    // during the replay.
    std::shared_ptr<const kx_data::StoreBackend> backend = (*store)->store;
    // The lambda may use C++ values only, since Python objects must not be touched without the
    // interpreter lock. A failure therefore travels back inside the result, and value_or_raise
    // sets the Python error once the lock is held again.
    auto output = without_gil(
        [&] { return kx_core::orchestrator::replay(*manifest, *strategy, *backend); });
    auto value = value_or_raise(std::move(output));
    if (!value) return nullptr;
    return new_backtest_result_object(std::move(*value));
  });
}

}  // namespace

PyMethodDef py_replay_method = {"py_replay", as_method(py_replay), METH_VARARGS | METH_KEYWORDS,
                                "py_replay(manifest_json, strategy_json, store)\n--\n\n"};

}  // namespace kx_python
