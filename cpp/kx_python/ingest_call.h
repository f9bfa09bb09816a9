#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <memory>
#include <string_view>

#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"
#include "kx_etl/csv_store_import.h"
#include "kx_etl/ingest_pipeline.h"

namespace kx_python {

// Builds the connector of one ingest (the provider factory, or a test's stand-in).
using ConnectorSource =
    std::function<kx_common::Result<std::unique_ptr<const kx_connectors::DataConnector>>(
        const kx_etl::IngestRequest&)>;

// Without the interpreter lock: a runtime of the default size built for the call, the ingest run
// on it, and the runtime shut down (its workers joined) before the lock is taken back, also
// when the work fails or unwinds, so no worker logging through the bridge waits on a lock
// the caller holds.
kx_common::Result<kx_etl::IngestPaths> py_ingest_nogil(const kx_etl::IngestRequest& request,
                                                       const kx_etl::ProgressCallback* progress,
                                                       const ConnectorSource& source);

// Without the interpreter lock, on the calling thread.
kx_common::Result<kx_etl::IngestPaths> py_import_csv_nogil(const kx_etl::CsvImportRequest& request);

// The body of py_import_csv: binds the eight arguments, imports, returns a DataStore on the
// ingest root.
PyObject* import_csv_call(PyObject* args, PyObject* kwargs);

// The body of a py_ingest-shaped function: binds the twelve arguments, runs the ingest with the
// connector from `source` and returns a DataStore on the ingest root.
PyObject* ingest_call(std::string_view function, PyObject* args, PyObject* kwargs,
                      const ConnectorSource& source);

}  // namespace kx_python
