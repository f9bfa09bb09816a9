/*
 * Implements the Python DataStore object: its constructor, its accessors and its lookups.
 * Construction binds and converts the arguments, lets open_data_store choose and open one
 * back-end, and wraps the resulting value. Version queries then go to that shared back-end, while
 * symbol queries bypass it and read the metadata database again on each call. Failures travel as a
 * Result or a PyError until they are raised as Python exceptions, and the method then returns
 * null.
 */
#include "kx_python/datastore.h"

#include <string>
#include <vector>

#include "kx_data/arrow_ipc_store.h"
#include "kx_data/mega_store.h"
#include "kx_data/metadata.h"
#include "kx_data/parquet_store.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

// Shared last step for the three back-ends: fills in the store on success, or builds a
// RuntimeError that names the kind of store through `what`. The error is only returned here;
// raising it is left to the caller.
template <class Store>
std::variant<DataStoreValue, PyError> opened_value(
    kx_common::Result<std::shared_ptr<Store>> opened, const char* what, DataStoreValue value) {
  if (!opened.ok()) {
    return PyError(PyExc_RuntimeError,
                   std::string("failed to open ") + what + ": " + opened.error().display());
  }
  value.store = std::move(opened).value();
  return value;
}

// Every symbol of the metadata database at `path`, in id order, read through a connection of
// this call's own.
std::optional<std::vector<kx_data::SymbolInfo>> load_symbols_from_metadata_db(
    const std::string& path) {
  // A failure to open and a failure to list both leave a Python error set, so callers only have to
  // test for nullopt.
  auto database = value_or_raise(kx_data::MetadataDb::open(path));
  if (!database) return std::nullopt;
  return value_or_raise(database->list_symbols());
}

// Equal after folding ASCII letters to lower case; other bytes must match as they are.
bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  // The loop indexes both strings by the length of the left one, so unequal lengths must be ruled
  // out first.
  if (left.size() != right.size()) return false;
  // 'B' is 66 and folds to 66 + 32 = 98, which is 'b'. Bytes above 127 pass through unchanged, so
  // accented letters in UTF-8 that differ in case do not match.
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (size_t i = 0; i < left.size(); ++i) {
    if (fold(static_cast<unsigned char>(left[i])) != fold(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kNewParameters[] = {"data_root", "metadata_db", "dataset", "mega",
                                               "arrow_dir"};
// Only data_root is required; the other four may be left out.
constexpr Signature kNewSignature{"__new__", "DataStore", kNewParameters, 1};

// An optional path whose absence may also be written None.
bool optional_path(PyObject* slot, std::string_view parameter, std::optional<std::string>& out) {
  // A null slot means the argument was not passed. `out` is then left as the caller set it, which
  // in construct is nullopt.
  if (slot == nullptr || slot == Py_None) return true;
  std::string text;
  if (!convert_argument(parameter, [&] { return to_text(slot, text); })) return false;
  // Assigned only after the conversion succeeded, so a failed one leaves `out` untouched.
  out = std::move(text);
  return true;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // One slot per entry in kNewParameters, in the same order; the indexes used below depend on
    // that order.
    PyObject* slots[5];
    if (!extract_call_arguments(kNewSignature, args, kwargs, slots)) return nullptr;
    std::string data_root;
    std::string metadata_db = "metadata/metadata.sqlite";
    std::string dataset = "bars_1m";
    std::optional<std::string> mega;
    std::optional<std::string> arrow_dir;
    // metadata_db and dataset have defaults but refuse None like any other non-text.
    const bool converted =
        convert_argument("data_root", [&] { return to_text(slots[0], data_root); }) &&
        (slots[1] == nullptr ||
         convert_argument("metadata_db", [&] { return to_text(slots[1], metadata_db); })) &&
        (slots[2] == nullptr ||
         convert_argument("dataset", [&] { return to_text(slots[2], dataset); })) &&
        optional_path(slots[3], "mega", mega) && optional_path(slots[4], "arrow_dir", arrow_dir);
    // The chain stops at the first conversion that fails, so the error Python sees belongs to the
    // first bad argument in parameter order.
    if (!converted) return nullptr;
    auto opened = open_data_store(std::move(data_root), std::move(metadata_db),
                                  std::move(dataset), std::move(mega), std::move(arrow_dir));
    if (auto* error = std::get_if<PyError>(&opened)) return error->raise();
    // `type` is the class Python was asked to construct, so it is passed on instead of assuming
    // the DataStore type itself.
    return new_datastore_object_of_type(std::get<DataStoreValue>(std::move(opened)), type);
  });
}

// Shared body of the three accessors below; the member pointer selects which stored string is
// copied into a new str.
PyObject* text_of(PyObject* self, std::string DataStoreValue::*field) {
  return guarded([&]() -> PyObject* {
    return new_str((*DataStoreClass::borrow_self(self)).*field).release();
  });
}

PyObject* data_root(PyObject* self, PyObject*) { return text_of(self, &DataStoreValue::data_root); }
PyObject* metadata_db(PyObject* self, PyObject*) {
  return text_of(self, &DataStoreValue::metadata_db);
}
// Reports "arrow_ipc" for a store opened from an Arrow directory, whatever dataset the constructor
// was given.
PyObject* dataset(PyObject* self, PyObject*) { return text_of(self, &DataStoreValue::dataset); }

// Binds the single text argument of a method; false with the Python error set.
bool one_text_argument(std::string_view method, std::string_view parameter, PyObject* args,
                       PyObject* kwargs, std::string& out) {
  // The signature is built on each call because the method and parameter names vary; both arrays
  // live until the binding is done.
  const std::string_view parameters[] = {parameter};
  const Signature signature{method, "DataStore", parameters, 1};
  PyObject* slots[1];
  return extract_call_arguments(signature, args, kwargs, slots) &&
         convert_text_arguments(signature, slots, {&out});
}

PyObject* list_versions(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    if (!one_text_argument("list_versions", "dataset", args, kwargs, name)) return nullptr;
    // The borrow is a temporary that lasts to the end of this statement, so it covers the whole
    // back-end call.
    auto versions = value_or_raise(DataStoreClass::borrow_self(self)->store->list_versions(name));
    if (!versions) return nullptr;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const kx_data::DatasetVersion& version : *versions) {
      PyRef id = new_str(version.id);
      // PyList_Append takes a reference of its own, so `id` drops its reference at the end of each
      // pass. On failure the early return also releases the partly filled list.
      if (!id || PyList_Append(list.get(), id.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* active_version(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string name;
    if (!one_text_argument("active_version", "dataset", args, kwargs, name)) return nullptr;
    auto version = value_or_raise(DataStoreClass::borrow_self(self)->store->active_version(name));
    if (!version) return nullptr;
    return new_str(version->id).release();
  });
}

// Scans the symbols in id order and returns the first match, so if two tickers differ only in case
// the lower id wins. With BTCUSDT stored under id 7, "btcusdt" gives 7. The list is read anew on
// every call, at the cost of a full read per lookup.
PyObject* resolve_symbol(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::string ticker;
    if (!one_text_argument("resolve_symbol", "ticker", args, kwargs, ticker)) return nullptr;
    auto symbols = load_symbols_from_metadata_db(DataStoreClass::borrow_self(self)->metadata_db);
    if (!symbols) return nullptr;
    for (const kx_data::SymbolInfo& symbol : *symbols) {
      if (equal_ignoring_ascii_case(symbol.ticker, ticker)) {
        return PyLong_FromUnsignedLong(symbol.id);
      }
    }
    // An unknown ticker is an error, not None, so callers need no separate check of the returned
    // id.
    return PyError(PyExc_ValueError, "symbol '" + ticker + "' not found in metadata store").raise();
  });
}

PyObject* list_symbols(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto symbols = load_symbols_from_metadata_db(DataStoreClass::borrow_self(self)->metadata_db);
    if (!symbols) return nullptr;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const kx_data::SymbolInfo& symbol : *symbols) {
      // Both new references are handed over to pair_to_tuple, hence the release() on the string.
      PyRef pair =
          pair_to_tuple(PyLong_FromUnsignedLong(symbol.id), new_str(symbol.ticker).release());
      if (!pair || PyList_Append(list.get(), pair.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

// Entries without arguments already have the plain PyCFunction shape; those taking keywords need
// the as_method cast together with METH_KEYWORDS. The null row ends the table.
PyMethodDef methods[] = {
    {"data_root", data_root, METH_NOARGS, "data_root($self)\n--\n\n"},
    {"metadata_db", metadata_db, METH_NOARGS, "metadata_db($self)\n--\n\n"},
    {"dataset", dataset, METH_NOARGS, "dataset($self)\n--\n\n"},
    {"active_version", as_method(active_version), METH_VARARGS | METH_KEYWORDS,
     "active_version($self, dataset)\n--\n\n"},
    {"list_versions", as_method(list_versions), METH_VARARGS | METH_KEYWORDS,
     "list_versions($self, dataset)\n--\n\n"},
    {"resolve_symbol", as_method(resolve_symbol), METH_VARARGS | METH_KEYWORDS,
     "resolve_symbol($self, ticker)\n--\n\n"
     "Resolve a ticker name (e.g. \"BTCUSDT\") to its integer SymbolId."},
    {"list_symbols", list_symbols, METH_NOARGS,
     "list_symbols($self)\n--\n\nList all symbols as (id, ticker) tuples."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The order of the tests sets the precedence: with both arrow_dir and mega given, mega is ignored.
// data_root is kept in the value in every case but is used for opening only by the partitioned
// store.
std::variant<DataStoreValue, PyError> open_data_store(std::string data_root,
                                                      std::string metadata_db,
                                                      std::string dataset,
                                                      std::optional<std::string> mega,
                                                      std::optional<std::string> arrow_dir) {
  // The store pointer starts out null and is set by opened_value only when opening succeeded.
  DataStoreValue value{std::move(data_root), std::move(metadata_db), std::move(dataset), nullptr};
  // Each store is opened before `value` is handed on: the call reads its paths.
  if (arrow_dir) {
    // Replaces the caller's dataset name, so the accessor shows which kind of store is in use. The
    // mega branch keeps the name it was given.
    value.dataset = "arrow_ipc";
    auto opened = kx_data::ArrowIpcDataStore::open(*arrow_dir, value.metadata_db);
    return opened_value(std::move(opened), "Arrow IPC store", std::move(value));
  }
  if (mega) {
    auto opened = kx_data::MegaDataStore::open(*mega, value.metadata_db);
    return opened_value(std::move(opened), "mega data store", std::move(value));
  }
  // The only back-end that is opened with the dataset name.
  auto opened = kx_data::ParquetDataStore::open(value.data_root, value.metadata_db, value.dataset);
  return opened_value(std::move(opened), "data store", std::move(value));
}

template <>
const ClassDefinition& DataStoreClass::definition() {
  // Built once and kept for the life of the process, since callers receive a reference to it.
  static const ClassDefinition definition{
      .name = "DataStore",
      .doc = "DataStore(data_root, metadata_db=..., dataset=..., mega=None, arrow_dir=None)\n"
             "--\n\n",
      .methods = methods,
      .constructor = construct,
  };
  return definition;
}

}  // namespace kx_python
