// py_ingest and py_import_csv: a venue download or a local bar file into the ingest store.
#include "kx_etl/provider_factory.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/ingest_call.h"

namespace kx_python {

namespace {

// Only the provider and the dataset of the request pick the connector; a failure from the factory
// returns at the macro as this function's own error result. The same source type is taken by
// py_ingest_nogil, which works without the interpreter lock, so nothing here may touch Python
// objects.
kx_common::Result<std::unique_ptr<const kx_connectors::DataConnector>> provider_connector(
    const kx_etl::IngestRequest& request) {
  KX_ASSIGN_OR_RETURN(auto connector, kx_etl::provider_factory(request.provider, request.dataset));
  // The pointer is rebuilt as one to const because the result type of ConnectorSource asks for it;
  // ownership moves along.
  return std::unique_ptr<const kx_connectors::DataConnector>(std::move(connector));
}

PyObject* py_ingest(PyObject*, PyObject* args, PyObject* kwargs) {
  // The name is handed over because ingest_call serves more than one function of this shape,
  // whereas import_csv_call takes no name.
  return guarded([&] { return ingest_call("py_ingest", args, kwargs, provider_connector); });
}

PyObject* py_import_csv(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return import_csv_call(args, kwargs); });
}

}  // namespace

// CPython's function object points at this entry instead of copying it, so the entry needs static
// storage. The doc text has to begin with the method's own name and close the signature with the
// two-dash line, or CPython shows it as plain documentation.
PyMethodDef py_ingest_method = {
    "py_ingest", as_method(py_ingest), METH_VARARGS | METH_KEYWORDS,
    "py_ingest(provider, symbol, symbol_id, start, end, interval=..., dataset=None, "
    "data_root=..., metadata_db=..., exchange=None, asset_class=..., progress_cb=None)\n--\n\n"
    "Ingest bars from a data provider into the local Parquet store.\n\n"
    "Usage:\n"
    "```python\n"
    "store = kx.ingest(\n"
    "    provider=\"databento\",\n"
    "    symbol=\"ESH5\",\n"
    "    symbol_id=1,\n"
    "    start=\"2025-01-01T00:00:00Z\",\n"
    "    end=\"2025-01-31T00:00:00Z\",\n"
    "    interval=\"1m\",\n"
    "    dataset=\"GLBX.MDP3\",       # required for databento\n"
    "    data_root=\"data\",\n"
    "    exchange=\"CME\",\n"
    "    asset_class=\"future\",\n"
    ")\n"
    "result = kx.run(strategy, config, store)\n"
    "```"};

PyMethodDef py_import_csv_method = {
    "py_import_csv", as_method(py_import_csv), METH_VARARGS | METH_KEYWORDS,
    "py_import_csv(csv_path, symbol, symbol_id, interval=..., data_root=..., metadata_db=..., "
    "exchange=..., asset_class=...)\n--\n\n"
    "Import a CSV file (standard / MT4 / MT5) into the local Arrow IPC store.\n\n"
    "Unlike the network providers, CSV is a local-file import: the bars already\n"
    "carry their own timestamps, so there is no symbol/time-range fetch. Writes\n"
    "into the same `{data_root}/mega` store that `kx.run()` reads.\n\n"
    "```python\n"
    "store = kx.import_csv(\"EURUSD_1m.csv\", symbol=\"EURUSD\", symbol_id=1,\n"
    "                      interval=\"1m\", asset_class=\"forex\")\n"
    "result = kx.run(strategy, config, store)\n"
    "```"};

}  // namespace kx_python
