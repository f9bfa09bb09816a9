/*
 * Presents the output of a finished run as read-only Python attributes. Records go through JSON,
 * tables and series go to pyarrow, and the warnings and the trade count are built as plain Python
 * objects. Member pointers tell the two shared templates which field of RunOutput to read, so a
 * getter is little more than a choice of field. Nothing is cached here: reading an attribute twice
 * does the conversion twice.
 */
#include "kx_python/backtest_result.h"

#include <memory>
#include <string>
#include <type_traits>

#include "kx_analytics/metrics_json.h"
#include "kx_core/config/run_manifest.h"
#include "kx_core/results/phase_timings.h"
#include "kx_python/arrow_export.h"
#include "kx_python/boundary.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

using kx_core::RunOutput;

// A record written as compact JSON and decoded by Python's json module: new objects on every
// access, with non-finite numbers (written as null) arriving as None.
template <class Record>
PyObject* decoded_json(PyObject* self, void (*serialize)(std::string&, const Record&),
                       Record RunOutput::*field) {
  return guarded([&]() -> PyObject* {
    auto result = BacktestResultClass::borrow_self(self);
    // Record is deduced from both the serializer and the member pointer, so pairing a field with
    // the wrong serializer does not compile.
    return serialized_json_loads(serialize, (*result).*field).release();
  });
}

PyObject* get_manifest(PyObject* self, void*) {
  return decoded_json(self, &kx_core::run_manifest_serialize, &RunOutput::manifest);
}
PyObject* get_metrics(PyObject* self, void*) {
  return decoded_json(self, &kx_analytics::performance_metrics_serialize, &RunOutput::metrics);
}
PyObject* get_profile(PyObject* self, void*) {
  return decoded_json(self, &kx_core::profile_timings_serialize, &RunOutput::profile);
}

// `name` serves the panic message alone; the data comes from the member pointer, and its type
// selects the export function.
template <class Field>
PyObject* export_field(PyObject* self, const char* name, Field RunOutput::*field) {
  return guarded([&]() -> PyObject* {
    auto result = BacktestResultClass::borrow_self(self);
    const auto& value = (*result).*field;
    // Tested before the export helpers run, because they dereference the pointer without a check
    // of their own.
    if (value == nullptr) panic(std::string("result has no ") + name);
    // The choice has to be made at compile time: the helpers take different shared_ptr types, so
    // the branch not taken would fail to compile for a given Field.
    if constexpr (std::is_same_v<Field, std::shared_ptr<arrow::RecordBatch>>) {
      return record_batch_to_pyarrow(value);
    } else {
      return array_to_pyarrow(value);
    }
  });
}

PyObject* get_equity_curve(PyObject* self, void*) {
  return export_field(self, "equity curve", &RunOutput::equity_curve);
}
PyObject* get_daily_returns(PyObject* self, void*) {
  return export_field(self, "daily returns", &RunOutput::daily_returns);
}
PyObject* get_positions(PyObject* self, void*) {
  return export_field(self, "positions table", &RunOutput::positions);
}
PyObject* get_trades(PyObject* self, void*) {
  return export_field(self, "trades table", &RunOutput::trades);
}

// Copies the warnings into a new list, so changes made in Python do not reach the stored result. A
// run without warnings gives an empty list, not None.
PyObject* get_warnings(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto result = BacktestResultClass::borrow_self(self);
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& warning : result->warnings) {
      PyRef text = new_str(warning);
      // PyList_Append takes its own reference, so `text` can drop its one at the end of the turn.
      // On failure the partly filled list is freed by its PyRef.
      if (!text || PyList_Append(list.get(), text.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* get_trade_count(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto result = BacktestResultClass::borrow_self(self);
    return PyLong_FromUnsignedLongLong(result->trade_count());
  });
}

// The entry of nulls ends the table and must stay last. Without setters, assigning to an attribute
// raises AttributeError.
PyGetSetDef properties[] = {
    {"manifest", get_manifest, nullptr, nullptr, nullptr},
    {"metrics", get_metrics, nullptr, nullptr, nullptr},
    {"equity_curve", get_equity_curve, nullptr, nullptr, nullptr},
    {"positions", get_positions, nullptr, nullptr, nullptr},
    {"trades", get_trades, nullptr, nullptr, nullptr},
    {"daily_returns", get_daily_returns, nullptr, nullptr, nullptr},
    {"warnings", get_warnings, nullptr, nullptr, nullptr},
    {"trade_count", get_trade_count, nullptr, nullptr, nullptr},
    {"profile", get_profile, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

template <>
const ClassDefinition& BacktestResultClass::definition() {
  // The class has no methods or custom repr, so those members are left out of the initializer and
  // take their defaults.
  static const ClassDefinition definition{
      .name = "BacktestResult",
      .doc = nullptr,
      .properties = properties,
  };
  return definition;
}

}  // namespace kx_python
