// Entry point of velmora._native.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "kx_python/aligned_data.h"
#include "kx_python/backtest_result.h"
#include "kx_python/batch_result_lite.h"
#include "kx_python/boundary.h"
#include "kx_python/datastore.h"
#include "kx_python/entry_points.h"
#include "kx_python/log_bridge.h"
#include "kx_python/registration.h"

namespace {

// The method table stays null because register_all adds the functions and classes later. With a
// state size of 0 and no slots this is single-phase initialisation, where CPython may call the
// init function again on a repeated import, and PyInit__native has to cope with that.
PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_native",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

using kx_python::ClassRegistration;
using kx_python::Registration;

// What the module exports, in registration order. Functions whose engines are not built yet
// take their places as they arrive.
const Registration registration_order[] = {
    ClassRegistration{kx_python::DataStoreClass::type},
    ClassRegistration{kx_python::BacktestResultClass::type},
    ClassRegistration{kx_python::AlignedDataClass::type},
    &kx_python::compile_strategy_json_method,
    &kx_python::run_json_method,
    &kx_python::run_method,
    &kx_python::run_sweep_method,
    &kx_python::run_sweep_lite_method,
    &kx_python::run_with_parquet_method,
    &kx_python::run_batch_method,
    &kx_python::run_batch_lite_method,
    &kx_python::load_and_align_method,
    &kx_python::run_on_aligned_method,
    &kx_python::load_parquet_as_aligned_method,
    ClassRegistration{kx_python::BatchResultLiteClass::type},
    &kx_python::py_run_walk_forward_method,
    &kx_python::py_run_sweep_2d_method,
    &kx_python::py_run_stability_method,
    &kx_python::py_replay_method,
    &kx_python::py_run_monte_carlo_method,
    &kx_python::py_run_stochastic_method,
    &kx_python::run_portfolio_method,
    &kx_python::py_ingest_method,
    &kx_python::py_import_csv_method,
};

// The module is created once per process; a second import in the same interpreter gets the
// same object back, an import from another interpreter is refused.
PyObject* created_module = nullptr;
// CPython numbers interpreters from 0, so -1 matches none of them. The value means something only
// while created_module is set; the two are written together.
int64_t creating_interpreter = -1;

// The bridge goes in before the module exists, so registration already runs with a log sink in
// place. Each failure returns nullptr with a Python exception set.
PyObject* create_module() {
  if (!kx_python::install_log_bridge()) {
    // The exception left by the failed logging setup is dropped first, so that the panic raised
    // next is the one the importer sees.
    PyErr_Clear();
    return kx_python::raise_panic("Failed to initialize python logging");
  }
  PyObject* module = PyModule_Create(&module_definition);
  if (module == nullptr) return nullptr;
  if (!kx_python::register_all(module, registration_order)) {
    // A partly registered module is given up here, and since created_module is still null, the
    // next import builds a new one.
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace

PyMODINIT_FUNC PyInit__native() {
  return kx_python::guarded([]() -> PyObject* {
    const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (created_module != nullptr) {
      if (interpreter != creating_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "velmora._native does not support being imported from more than one "
                        "interpreter");
        return nullptr;
      }
      // The importer receives a reference of its own, so releasing it leaves the one held by
      // created_module intact.
      Py_INCREF(created_module);
      return created_module;
    }
    PyObject* module = create_module();
    if (module == nullptr) return nullptr;
    // PyModule_Create gave one reference, which goes to the importer. This second one belongs to
    // created_module and is not released, so a later import cannot hand out a freed object.
    Py_INCREF(module);
    created_module = module;
    creating_interpreter = interpreter;
    return module;
  });
}
