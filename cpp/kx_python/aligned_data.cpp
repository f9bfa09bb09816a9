/*
 * Backs a Python class over bars that were aligned once: two counts, a repr and a slice that
 * yields another object of the same class. The callbacks borrow the C++ value from self inside
 * guarded. The grid sits behind a shared_ptr to const, so slicing builds a second grid and leaves
 * the first as it was, while the symbols and the data version are copied across unchanged.
 */
#include "kx_python/aligned_data.h"

#include <string>

#include "kx_common/time_range.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/py_error.h"

namespace kx_python {

// Takes an rvalue because the bars, symbols and version are moved from, so the caller must not
// rely on those fields afterwards.
AlignedDataValue AlignedDataValue::from_loaded(kx_core::AlignedData&& loaded) {
  return AlignedDataValue{
      .bars = std::make_shared<const kx_core::AlignedBars>(std::move(loaded.aligned)),
      .symbols = std::move(loaded.symbols),
      .data_version = std::move(loaded.data_version),
  };
}

namespace {

// Dereferences bars without a null test; from_loaded and slice both fill it through make_shared.
size_t grid_length(const AlignedDataValue& value) { return value.bars->timestamps.size(); }

PyObject* get_num_bars(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return PyLong_FromSize_t(grid_length(*AlignedDataClass::borrow_self(self)));
  });
}

PyObject* get_num_symbols(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    return PyLong_FromSize_t(AlignedDataClass::borrow_self(self)->symbols.size());
  });
}

PyObject* repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    auto value = AlignedDataClass::borrow_self(self);
    std::string text = "AlignedData(bars=" + std::to_string(grid_length(*value)) +
                       ", symbols=" + std::to_string(value->symbols.size()) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

constexpr std::string_view kSliceParameters[] = {"start_ns", "end_ns"};
constexpr Signature kSliceSignature{"slice", "AlignedData", kSliceParameters, 2};

PyObject* slice(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[2];
    if (!extract_call_arguments(kSliceSignature, args, kwargs, slots)) return nullptr;
    auto value = AlignedDataClass::borrow_self(self);
    int64_t start_ns = 0;
    int64_t end_ns = 0;
    // The || stops at the first failure, so the exception for start_ns is not disturbed by a
    // conversion of end_ns.
    if (!convert_argument("start_ns", [&] { return to_int64(slots[0], start_ns); }) ||
        !convert_argument("end_ns", [&] { return to_int64(slots[1], end_ns); })) {
      return nullptr;
    }
    // The bounds are validated as a pair before the grid is read, and a rejected pair becomes a
    // Python exception.
    auto range = kx_common::TimeRange::make(start_ns, end_ns);
    if (!range.ok()) return engine_error_to_pyerr(range.error()).raise();
    auto sliced = kx_core::orchestrator::slice_aligned_bars(*value->bars, range->start, range->end);
    if (!sliced.ok()) return engine_error_to_pyerr(sliced.error()).raise();
    return new_aligned_data_object(AlignedDataValue{
        .bars = std::make_shared<const kx_core::AlignedBars>(std::move(sliced).value()),
        .symbols = value->symbols,
        .data_version = value->data_version,
    });
  });
}

// CPython reads the table up to the entry with a null name, so new properties go before it. The
// null setters make the attributes read-only.
PyGetSetDef properties[] = {
    {"num_bars", get_num_bars, nullptr, "Number of bars (master timestamps).", nullptr},
    {"num_symbols", get_num_symbols, nullptr, "Number of symbols.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"slice", as_method(slice),
     METH_VARARGS | METH_KEYWORDS,
     "slice($self, start_ns, end_ns)\n--\n\n"
     "Slice to a sub-range [start_ns, end_ns). Returns a new AlignedData."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

template <>
const ClassDefinition& AlignedDataClass::definition() {
  // Built on the first call and then shared; the tables it refers to have static storage and so
  // outlive every use.
  static const ClassDefinition definition{
      .name = "AlignedData",
      .doc = "Opaque handle to pre-loaded and aligned bar data.\n"
             "Allows loading data once and running multiple backtests without reloading.",
      .properties = properties,
      .methods = methods,
      .repr = repr,
  };
  return definition;
}

}  // namespace kx_python
