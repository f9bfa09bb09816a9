// The shared bodies of py_ingest and py_import_csv: argument binding, the progress callback,
// the lock release around the work and the DataStore returned on the ingest root.
#include "kx_python/ingest_call.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "kx_connectors/async/runtime.h"
#include "kx_python/arguments.h"
#include "kx_python/datastore.h"
#include "kx_python/gil.h"
#include "kx_python/py_ref.h"
#include "kx_python/python_values.h"

namespace kx_python {

using kx_common::DataError;
using kx_common::Result;
using kx_etl::IngestPaths;

namespace {

// Calls the user's object with (stage, count, fraction, message) on the thread that called the
// ingest, with the interpreter lock; whatever it raises is discarded, so a faulty callback never
// changes the ingest.
class PythonProgress {
 public:
  explicit PythonProgress(PyObject* callable)
      : callable_(std::make_shared<PyRef>(PyRef::borrow(callable))) {}

  void operator()(std::string_view stage, uint64_t count, double fraction,
                  std::string_view message) const {
    with_caller_lock([&] {
      PyRef args = progress_callback_args(stage, count, fraction, message);
      if (args) PyRef returned = PyRef::steal(PyObject_CallObject(callable_->get(), args.get()));
      if (PyErr_Occurred()) PyErr_Clear();
    });
  }

 private:
  // Copies of the wrapper share one reference, released by the last copy, which the entry
  // point drops with the lock held.
  std::shared_ptr<PyRef> callable_;
};

size_t default_worker_threads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 4 : processors;
}

// An optional str parameter: the default when absent, nullopt for None where None is allowed.
bool optional_text(std::string_view name, PyObject* slot, bool none_allowed,
                   std::optional<std::string>& out) {
  if (slot == nullptr) return true;
  if (none_allowed && slot == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!convert_argument(name, [&] { return to_text(slot, text); })) return false;
  out = std::move(text);
  return true;
}

bool text_or_default(std::string_view name, PyObject* slot, std::string& out) {
  std::optional<std::string> given;
  if (!optional_text(name, slot, false, given)) return false;
  if (given) out = std::move(*given);
  return true;
}

// 0 to 4,294,967,295; outside that the conversion's OverflowError.
bool symbol_id_argument(PyObject* slot, uint32_t& out) {
  return convert_argument("symbol_id", [&] {
    uint64_t value = 0;
    if (!to_uint64(slot, value)) return false;
    if (value > std::numeric_limits<uint32_t>::max()) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
  });
}

PyObject* data_store_on(Result<IngestPaths>&& paths) {
  if (!paths.ok()) return engine_error_to_pyerr(paths.error()).raise();
  auto opened = open_data_store(paths->data_root, paths->metadata_db, "bars_1m", std::nullopt,
                                paths->ingest_root);
  if (auto* error = std::get_if<PyError>(&opened)) return error->raise();
  return new_datastore_object(std::get<DataStoreValue>(std::move(opened)));
}

constexpr std::string_view kIngestParameters[] = {
    "provider", "symbol",    "symbol_id",   "start",      "end",        "interval",
    "dataset",  "data_root", "metadata_db", "exchange",   "asset_class", "progress_cb"};

}  // namespace

Result<IngestPaths> py_ingest_nogil(const kx_etl::IngestRequest& request,
                                    const kx_etl::ProgressCallback* progress,
                                    const ConnectorSource& source) {
  return without_gil([&]() -> Result<IngestPaths> {
    std::optional<kx_connectors::async::Runtime> runtime;
    try {
      runtime.emplace(default_worker_threads());
    } catch (const std::system_error& error) {
      return DataError::data(std::string("failed to create async runtime: ") + error.what());
    }
    // The runtime is the last local to go: its workers are joined on every way out of here,
    // before without_gil takes the lock back.
    KX_ASSIGN_OR_RETURN(auto connector, source(request));
    return kx_etl::ingest_with_connector(*runtime, std::move(connector), request, progress);
  });
}

Result<IngestPaths> py_import_csv_nogil(const kx_etl::CsvImportRequest& request) {
  return without_gil([&] { return kx_etl::import_csv_to_store(request); });
}

PyObject* import_csv_call(PyObject* args, PyObject* kwargs) {
  static constexpr std::string_view kImportParameters[] = {
      "csv_path", "symbol", "symbol_id", "interval", "data_root", "metadata_db", "exchange",
      "asset_class"};
  const Signature signature{"py_import_csv", "", kImportParameters, 3};
  PyObject* slots[8];
  if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
  kx_etl::CsvImportRequest request;
  if (!convert_argument("csv_path", [&] { return to_text(slots[0], request.csv_path); }) ||
      !convert_argument("symbol", [&] { return to_text(slots[1], request.symbol); }) ||
      !symbol_id_argument(slots[2], request.symbol_id) ||
      !text_or_default("interval", slots[3], request.interval) ||
      !text_or_default("data_root", slots[4], request.data_root) ||
      !text_or_default("metadata_db", slots[5], request.metadata_db) ||
      !text_or_default("exchange", slots[6], request.exchange) ||
      !text_or_default("asset_class", slots[7], request.asset_class)) {
    return nullptr;
  }
  return data_store_on(py_import_csv_nogil(request));
}

PyObject* ingest_call(std::string_view function, PyObject* args, PyObject* kwargs,
                      const ConnectorSource& source) {
  const Signature signature{function, "", kIngestParameters, 5};
  PyObject* slots[12];
  if (!extract_call_arguments(signature, args, kwargs, slots)) return nullptr;
  kx_etl::IngestRequest request;
  if (!convert_argument("provider", [&] { return to_text(slots[0], request.provider); }) ||
      !convert_argument("symbol", [&] { return to_text(slots[1], request.symbol); }) ||
      !symbol_id_argument(slots[2], request.symbol_id) ||
      !convert_argument("start", [&] { return to_text(slots[3], request.start); }) ||
      !convert_argument("end", [&] { return to_text(slots[4], request.end); }) ||
      !text_or_default("interval", slots[5], request.interval) ||
      !optional_text("dataset", slots[6], true, request.dataset) ||
      !text_or_default("data_root", slots[7], request.data_root) ||
      !text_or_default("metadata_db", slots[8], request.metadata_db) ||
      !optional_text("exchange", slots[9], true, request.exchange) ||
      !text_or_default("asset_class", slots[10], request.asset_class)) {
    return nullptr;
  }
  // Not checked for being callable: a call that fails is discarded like one that raises.
  std::optional<kx_etl::ProgressCallback> progress;
  if (slots[11] != nullptr && slots[11] != Py_None) progress.emplace(PythonProgress(slots[11]));
  auto paths = py_ingest_nogil(request, progress ? &*progress : nullptr, source);
  // The callback's reference goes here, with the lock held.
  progress.reset();
  return data_store_on(std::move(paths));
}

}  // namespace kx_python
