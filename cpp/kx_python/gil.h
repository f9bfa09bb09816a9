#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kx_python {

// Runs `work` without the interpreter lock and takes the lock back afterwards, also when `work`
// unwinds. `work` must not touch any Python object.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return std::forward<Work>(work)();
}

}  // namespace kx_python
