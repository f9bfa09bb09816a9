#include "kx_python/log_bridge.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "kx_common/log.h"

namespace kx_python {

namespace {

using kx_common::log::Level;

int python_level(Level level) {
  switch (level) {
    case Level::Trace: return 5;
    case Level::Debug: return 10;
    case Level::Info: return 20;
    case Level::Warn: return 30;
    case Level::Error: return 40;
  }
  return 0;
}

// Records at debug and above go to logging.getLogger(target with "::" as "."). The logger and
// the levels it is enabled for are looked up once per target, so a disabled target costs a
// lookup under a shared lock and never touches the interpreter.
class PythonLogBridge final : public kx_common::log::Sink {
 public:
  explicit PythonLogBridge(PyObject* get_logger) : get_logger_(get_logger) {}

  Level threshold() const override { return Level::Debug; }

  void write(const kx_common::log::Record& record) override {
    if (record.level < Level::Debug) return;
    {
      std::shared_lock lock(mutex_);
      auto found = targets_.find(std::string(record.target));
      if (found != targets_.end() && !found->second.enabled(record.level)) return;
    }
    if (!Py_IsInitialized()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    forward(record);
    PyGILState_Release(gil);
  }

 private:
  struct Target {
    PyObject* logger = nullptr;  // strong reference, kept for the life of the process
    unsigned enabled_mask = 0;
    bool enabled(Level level) const { return (enabled_mask >> static_cast<int>(level)) & 1u; }
  };

  // Called with the interpreter lock held. Python errors inside logging are swallowed: a log
  // record must never turn into a failure of the engine call that emitted it.
  void forward(const kx_common::log::Record& record) {
    PyObject* saved_type = nullptr;
    PyObject* saved_value = nullptr;
    PyObject* saved_traceback = nullptr;
    PyErr_Fetch(&saved_type, &saved_value, &saved_traceback);

    Target target = lookup(record.target);
    if (target.logger != nullptr && target.enabled(record.level)) {
      std::string name(record.target);
      replace_separators(name);
      PyObject* made = PyObject_CallMethod(target.logger, "makeRecord", "s#is#is#OO", name.data(),
                                           static_cast<Py_ssize_t>(name.size()),
                                           python_level(record.level), "", Py_ssize_t{0}, 0,
                                           record.text.data(),
                                           static_cast<Py_ssize_t>(record.text.size()),
                                           empty_tuple(), Py_None);
      if (made != nullptr) {
        PyObject* handled = PyObject_CallMethod(target.logger, "handle", "O", made);
        Py_XDECREF(handled);
        Py_DECREF(made);
      }
      if (PyErr_Occurred()) PyErr_Clear();
    }
    PyErr_Restore(saved_type, saved_value, saved_traceback);
  }

  Target lookup(std::string_view target_name) {
    std::string key(target_name);
    {
      std::shared_lock lock(mutex_);
      auto found = targets_.find(key);
      if (found != targets_.end()) return found->second;
    }
    std::string name = key;
    replace_separators(name);
    Target target;
    target.logger = PyObject_CallFunction(get_logger_, "s#", name.data(),
                                          static_cast<Py_ssize_t>(name.size()));
    if (target.logger == nullptr) {
      PyErr_Clear();
    } else {
      for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
        PyObject* answer =
            PyObject_CallMethod(target.logger, "isEnabledFor", "i", python_level(level));
        if (answer == nullptr) {
          PyErr_Clear();
          continue;
        }
        if (PyObject_IsTrue(answer) == 1) target.enabled_mask |= 1u << static_cast<int>(level);
        Py_DECREF(answer);
      }
    }
    std::unique_lock lock(mutex_);
    auto [slot, inserted] = targets_.emplace(key, target);
    if (!inserted) Py_XDECREF(target.logger);
    return slot->second;
  }

  static void replace_separators(std::string& name) {
    for (size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at + 1)) {
      name.replace(at, 2, ".");
    }
  }

  PyObject* empty_tuple() {
    if (empty_tuple_ == nullptr) empty_tuple_ = PyTuple_New(0);
    return empty_tuple_;
  }

  PyObject* get_logger_;  // logging.getLogger, strong reference
  PyObject* empty_tuple_ = nullptr;
  std::shared_mutex mutex_;
  std::unordered_map<std::string, Target> targets_;
};

}  // namespace

bool install_log_bridge() {
  PyObject* logging = PyImport_ImportModule("logging");
  if (logging == nullptr) return false;
  PyObject* get_logger = PyObject_GetAttrString(logging, "getLogger");
  Py_DECREF(logging);
  if (get_logger == nullptr) return false;
  auto bridge = std::make_shared<PythonLogBridge>(get_logger);
  // An engine embedded twice, or a host that installed its own sink, keeps the first one.
  kx_common::log::install_sink(std::move(bridge));
  return true;
}

}  // namespace kx_python
