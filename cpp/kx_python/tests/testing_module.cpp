// Test-only module: drives the log bridge with records of chosen level and target, and the
// binding layer's binder, conversions and value helpers with chosen inputs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <chrono>
#include <memory>
#include <utility>

#include "kx_common/log.h"
#include "kx_connectors/binance/binance_connector.h"
#include "kx_connectors/tests/support/test_endpoint.h"
#include "kx_etl/argument_parsing.h"
#include "kx_etl/tests/support/fake_connector.h"
#include "kx_python/arguments.h"
#include "kx_python/ingest_call.h"
#include "kx_python/boundary.h"
#include "kx_python/log_bridge.h"
#include "kx_python/python_values.h"

namespace {

using kx_common::log::Level;

bool parse(PyObject* args, Level* level, std::string* target, std::string* text) {
  int level_number = 0;
  const char* target_text = nullptr;
  const char* message = nullptr;
  if (!PyArg_ParseTuple(args, "iss", &level_number, &target_text, &message)) return false;
  *level = static_cast<Level>(level_number);
  *target = target_text;
  *text = message;
  return true;
}

PyObject* emit(PyObject*, PyObject* args) {
  Level level;
  std::string target, text;
  if (!parse(args, &level, &target, &text)) return nullptr;
  kx_common::log::event(level, target, text, {{"n", 1}});
  Py_RETURN_NONE;
}

// Emits from a worker thread while this thread waits without the interpreter lock.
PyObject* emit_from_thread(PyObject*, PyObject* args) {
  Level level;
  std::string target, text;
  if (!parse(args, &level, &target, &text)) return nullptr;
  Py_BEGIN_ALLOW_THREADS
  std::thread worker([&] { kx_common::log::event(level, target, text, {{"n", 2}}); });
  worker.join();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* open_span(PyObject*, PyObject* args) {
  Level level;
  std::string target, name;
  if (!parse(args, &level, &target, &name)) return nullptr;
  kx_common::log::Span span(level, target, name, {{"symbol", "BTC"}});
  auto entered = span.enter();
  Py_RETURN_NONE;
}

// bind(function, class_name, names, required, args, kwargs): the bound slots as a list, None
// for an absent one.
PyObject* bind(PyObject*, PyObject* call) {
  const char* function = nullptr;
  const char* class_name = nullptr;
  PyObject* names = nullptr;
  Py_ssize_t required = 0;
  PyObject* args = nullptr;
  PyObject* kwargs = nullptr;
  if (!PyArg_ParseTuple(call, "ssOnOO", &function, &class_name, &names, &required, &args,
                        &kwargs)) {
    return nullptr;
  }
  std::vector<std::string> owned;
  if (!kx_python::to_text_list(names, owned)) return nullptr;
  std::vector<std::string_view> views(owned.begin(), owned.end());
  kx_python::Signature signature{function, class_name, views, static_cast<size_t>(required)};
  std::vector<PyObject*> slots(views.size());
  if (!kx_python::extract_call_arguments(signature, args, kwargs == Py_None ? nullptr : kwargs,
                                         slots)) {
    return nullptr;
  }
  PyObject* bound = PyList_New(0);
  for (PyObject* slot : slots) PyList_Append(bound, slot == nullptr ? Py_None : slot);
  return bound;
}

// convert(kind, parameter, value): one argument conversion, named as the entry points name it.
PyObject* convert(PyObject*, PyObject* call) {
  const char* kind = nullptr;
  const char* parameter = nullptr;
  PyObject* value = nullptr;
  if (!PyArg_ParseTuple(call, "ssO", &kind, &parameter, &value)) return nullptr;
  const std::string_view which = kind;
  std::string text;
  int64_t signed_value = 0;
  uint64_t unsigned_value = 0;
  std::vector<std::string> texts;
  auto run = [&] {
    if (which == "text") return kx_python::to_text(value, text);
    if (which == "i64") return kx_python::to_int64(value, signed_value);
    if (which == "u64") return kx_python::to_uint64(value, unsigned_value);
    return kx_python::to_text_list(value, texts);
  };
  if (!kx_python::convert_argument(parameter, run)) return nullptr;
  if (which == "text") return PyUnicode_FromStringAndSize(text.data(), text.size());
  if (which == "i64") return PyLong_FromLongLong(signed_value);
  if (which == "u64") return PyLong_FromUnsignedLongLong(unsigned_value);
  PyObject* list = PyList_New(0);
  for (const std::string& item : texts) {
    PyObject* element = PyUnicode_FromStringAndSize(item.data(), item.size());
    PyList_Append(list, element);
    Py_DECREF(element);
  }
  return list;
}

// values(callable): exercises the value helpers; returns what they built.
PyObject* values(PyObject*, PyObject* callable) {
  PyObject* dict = PyDict_New();
  if (!kx_python::dict_set_str_int(dict, "count", 18446744073709551615ull)) return nullptr;
  if (!kx_python::dict_set_str_object(dict, "pair",
                                      kx_python::pair_to_tuple(PyLong_FromLong(7),
                                                               PyUnicode_FromString("BTC"))
                                          .release())) {
    return nullptr;
  }
  kx_python::PyRef progress = kx_python::progress_callback_args("fetch", 3, 0.5, "chunk");
  if (!kx_python::dict_set_str_object(dict, "progress", progress.release())) {
    return nullptr;
  }
  kx_python::PyRef called = kx_python::call_with_one_str(callable, "text for the callable");
  if (!called) {
    Py_DECREF(dict);
    return nullptr;
  }
  if (!kx_python::dict_set_str_object(dict, "called", called.release())) return nullptr;
  return dict;
}

// Stands for a logger that the host process installed before the engine was imported.
class ForeignSink final : public kx_common::log::Sink {
 public:
  Level threshold() const override { return Level::Trace; }
  void write(const kx_common::log::Record& record) override { texts.push_back(record.text); }
  std::vector<std::string> texts;
};

// bridge_after_foreign_sink(target, text): puts a foreign logger in place, installs the bridge
// as an import does, emits one info record and returns the texts the foreign logger received.
PyObject* bridge_after_foreign_sink(PyObject*, PyObject* args) {
  const char* target = nullptr;
  const char* text = nullptr;
  if (!PyArg_ParseTuple(args, "ss", &target, &text)) return nullptr;
  auto foreign = std::make_shared<ForeignSink>();
  kx_common::log::replace_sink(foreign);
  if (!kx_python::install_log_bridge()) return nullptr;
  kx_common::log::event(Level::Info, target, text, {{"n", 1}});
  PyObject* received = PyList_New(0);
  for (const std::string& line : foreign->texts) {
    PyObject* item = PyUnicode_FromStringAndSize(line.data(), line.size());
    PyList_Append(received, item);
    Py_DECREF(item);
  }
  return received;
}

// store_failed_value(): stores a value whose creation failed (text that is not UTF-8) in a dict
// the way the entry points build their results.
PyObject* store_failed_value(PyObject*, PyObject*) {
  kx_python::PyRef dict = kx_python::PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  if (!kx_python::dict_set_str_object(dict.get(), "name",
                                      PyUnicode_DecodeUTF8("\xff", 1, "strict"))) {
    return nullptr;
  }
  return dict.release();
}

// panic(message): an internal failure inside an entry point, caught at the boundary.
PyObject* panic(PyObject*, PyObject* message) {
  return kx_python::guarded([&]() -> PyObject* {
    const char* text = PyUnicode_AsUTF8AndSize(message, nullptr);
    if (text == nullptr) return nullptr;
    kx_python::panic(text);
  });
}

// fake_ingest(*py_ingest arguments, failing_chunk=-1, delay_ms=0): the py_ingest body against a
// venue without a network, which logs one debug record per request from the runtime's workers.
// Chunk `failing_chunk` (0-based) answers with an error; every request takes `delay_ms`.
PyObject* fake_ingest(PyObject*, PyObject* args, PyObject* kwargs) {
  long failing_chunk = -1, delay_ms = 0;
  PyObject* rest = kwargs != nullptr ? PyDict_Copy(kwargs) : nullptr;
  for (auto [name, out] : {std::pair{"failing_chunk", &failing_chunk}, {"delay_ms", &delay_ms}}) {
    PyObject* value = rest != nullptr ? PyDict_GetItemString(rest, name) : nullptr;
    if (value != nullptr) {
      *out = PyLong_AsLong(value);
      PyDict_DelItemString(rest, name);
    }
  }
  kx_python::ConnectorSource source = [&](const kx_etl::IngestRequest& request)
      -> kx_common::Result<std::unique_ptr<const kx_connectors::DataConnector>> {
    auto connector = std::make_unique<kx_etl::testing::FakeConnector>(request.provider);
    auto first = kx_etl::parse_timestamp_ns(request.start);
    auto interval = kx_etl::parse_interval(request.interval);
    const int64_t chunk_width = interval.ok() ? interval->nanoseconds() * 1000 : 1;
    const int64_t start = first.ok() ? *first : 0;
    connector->behaviour = [=](int64_t chunk_start) {
      kx_etl::testing::FakeConnector::Behaviour behaviour;
      behaviour.delay = std::chrono::milliseconds(delay_ms);
      if ((chunk_start - start) / chunk_width == failing_chunk) {
        behaviour.failure = kx_common::DataError::data(request.provider + " request failed: reset");
      }
      kx_common::log::event(kx_common::log::Level::Debug, "kx_connectors::fake", "fetched bars",
                            {{"start", chunk_start}});
      return behaviour;
    };
    return std::unique_ptr<const kx_connectors::DataConnector>(std::move(connector));
  };
  PyObject* store = kx_python::guarded([&] { return kx_python::ingest_call("py_ingest", args, rest, source); });
  Py_XDECREF(rest);
  return store;
}

// loopback_ingest(origin, ca_file, *py_ingest arguments, limits_seconds=None): the py_ingest
// body with a binance connector whose requests go to the loopback HTTPS server at `origin`,
// trusting `ca_file`. `limits_seconds` sets the connect, stall and whole-exchange limits, so that
// a silent server can hold a request as long as an unreachable network would.
PyObject* loopback_ingest(PyObject*, PyObject* args, PyObject* kwargs) {
  if (PyTuple_Size(args) < 2) {
    PyErr_SetString(PyExc_TypeError, "loopback_ingest(origin, ca_file, ...)");
    return nullptr;
  }
  const char* origin = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(args, 0), nullptr);
  const char* ca_file = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(args, 1), nullptr);
  if (origin == nullptr || ca_file == nullptr) return nullptr;
  PyObject* options = kwargs != nullptr ? PyDict_Copy(kwargs) : PyDict_New();
  if (options == nullptr) return nullptr;
  kx_connectors::http::TransferLimits limits;
  if (PyObject* seconds = PyDict_GetItemString(options, "limits_seconds"); seconds != nullptr) {
    const long long value = PyLong_AsLongLong(seconds);
    if (value == -1 && PyErr_Occurred()) {
      Py_DECREF(options);
      return nullptr;
    }
    limits.connect = limits.stall = limits.deadline = std::chrono::seconds(value);
    PyDict_DelItemString(options, "limits_seconds");
  }
  PyObject* rest = PyTuple_GetSlice(args, 2, PyTuple_Size(args));
  const std::string origin_text = origin, ca_text = ca_file;
  kx_python::ConnectorSource source = [&](const kx_etl::IngestRequest&)
      -> kx_common::Result<std::unique_ptr<const kx_connectors::DataConnector>> {
    auto connector = std::make_unique<kx_connectors::binance::BinanceConnector>();
    kx_connectors::http::HttpClientTestAccess::point_connector_at(*connector, origin_text,
                                                                  ca_text, limits);
    return std::unique_ptr<const kx_connectors::DataConnector>(std::move(connector));
  };
  PyObject* store = kx_python::guarded(
      [&] { return kx_python::ingest_call("py_ingest", rest, options, source); });
  Py_XDECREF(rest);
  Py_DECREF(options);
  return store;
}

PyMethodDef methods[] = {
    {"loopback_ingest",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(loopback_ingest)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fake_ingest", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fake_ingest)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"panic", panic, METH_O, nullptr},
    {"bind", bind, METH_VARARGS, nullptr},
    {"convert", convert, METH_VARARGS, nullptr},
    {"values", values, METH_O, nullptr},
    {"store_failed_value", store_failed_value, METH_NOARGS, nullptr},
    {"bridge_after_foreign_sink", bridge_after_foreign_sink, METH_VARARGS, nullptr},
    {"emit", emit, METH_VARARGS, nullptr},
    {"emit_from_thread", emit_from_thread, METH_VARARGS, nullptr},
    {"open_span", open_span, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_kx_testing",
    .m_doc = nullptr,
    .m_size = -1,
    .m_methods = methods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__kx_testing() {
  if (!kx_python::install_log_bridge()) return nullptr;
  return PyModule_Create(&definition);
}
