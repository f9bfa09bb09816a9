// py_import_csv: a local bar file into the ingest store.
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/ingest_call.h"

namespace kx_python {

namespace {

PyObject* py_import_csv(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return import_csv_call(args, kwargs); });
}

}  // namespace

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
