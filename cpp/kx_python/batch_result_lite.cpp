/*
 * Presents the result of a lite run to Python as a read-only object, and turns a vector of such
 * results into a list. Each getter borrows the native value held by the Python object and builds a
 * new Python value from it: the scalar fields convert directly, while metrics and profile travel
 * as JSON text. The bodies run inside guarded, so a C++ exception ends as a Python error and a
 * null return.
 */
#include "kx_python/batch_result_lite.h"

#include <string>
#include <utility>

#include "kx_analytics/metrics_json.h"
#include "kx_common/numbers.h"
#include "kx_core/results/phase_timings.h"
#include "kx_python/boundary.h"
#include "kx_python/multi_run_support.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

using kx_core::BatchResultLite;

// Compact JSON read back by Python's json module: a new dict on every access, non-finite
// numbers (written as null) arriving as None.
template <class Record>
PyObject* decoded_json(PyObject* self, void (*serialize)(std::string&, const Record&),
                       Record BatchResultLite::*field) {
  return guarded([&]() -> PyObject* {
    auto result = BatchResultLiteClass::borrow_self(self);
    // The member pointer picks the record and the serializer passed with it must accept that same
    // Record type, which the template enforces.
    return serialized_json_loads(serialize, (*result).*field).release();
  });
}

PyObject* get_strategy_name(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return new_str(BatchResultLiteClass::borrow_self(self)->strategy_name).release();
  });
}
PyObject* get_final_equity(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return PyFloat_FromDouble(BatchResultLiteClass::borrow_self(self)->final_equity);
  });
}
PyObject* get_trade_count(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return PyLong_FromUnsignedLongLong(BatchResultLiteClass::borrow_self(self)->trade_count);
  });
}
PyObject* get_metrics(PyObject* self, void*) {
  return decoded_json(self, &kx_analytics::performance_metrics_serialize,
                      &BatchResultLite::metrics);
}
PyObject* get_profile(PyObject* self, void*) {
  return decoded_json(self, &kx_core::profile_timings_serialize, &BatchResultLite::profile);
}

// The name goes in without quotes: a run named x with equity 1234.5 and 3 trades reads
// BatchResultLite(name=x, equity=1234.50, trades=3).
PyObject* repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    auto result = BatchResultLiteClass::borrow_self(self);
    // Every digit of a large equity is kept; a fixed-size buffer would cut the text short.
    return new_str("BatchResultLite(name=" + result->strategy_name +
                   ", equity=" + kx_common::format_f64_fixed(result->final_equity, 2) +
                   ", trades=" + std::to_string(result->trade_count) + ")")
        .release();
  });
}

// The null setters make assignment from Python raise AttributeError. The all-null row ends the
// table, since CPython scans it until a null name.
PyGetSetDef properties[] = {
    {"strategy_name", get_strategy_name, nullptr, nullptr, nullptr},
    {"final_equity", get_final_equity, nullptr, nullptr, nullptr},
    {"trade_count", get_trade_count, nullptr, nullptr, nullptr},
    {"metrics", get_metrics, nullptr, nullptr, nullptr},
    {"profile", get_profile, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

template <>
const ClassDefinition& BatchResultLiteClass::definition() {
  // Built once, on the first call; being static, it stays valid behind the reference returned
  // here.
  static const ClassDefinition definition{
      .name = "BatchResultLite",
      .doc = nullptr,
      .properties = properties,
      .repr = repr,
  };
  return definition;
}

PyObject* batch_results_to_list(std::vector<kx_core::BatchResultLite>&& results) {
  return objects_to_list(std::move(results), &new_batch_result_lite_object);
}

}  // namespace kx_python
