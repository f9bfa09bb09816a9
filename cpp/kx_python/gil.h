#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>
#include <utility>

#include "kx_common/out_of_memory.h"

namespace kx_python {

// Runs `work` without the interpreter lock and takes the lock back afterwards, also when `work`
// unwinds. `work` must not touch any Python object. Engine work returns a Result: an allocation
// that fails inside it comes back as the out-of-memory error, which Python sees as MemoryError.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  if constexpr (kx_common::is_result_v<std::invoke_result_t<Work&&>>) {
    return kx_common::out_of_memory_as_error({}, std::forward<Work>(work));
  } else {
    return std::forward<Work>(work)();
  }
}

}  // namespace kx_python
