// Test-only module: drives the log bridge with records of chosen level and target.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <thread>

#include "kx_common/log.h"
#include "kx_python/log_bridge.h"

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

PyMethodDef methods[] = {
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
