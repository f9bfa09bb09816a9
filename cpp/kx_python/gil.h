#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "kx_common/error.h"
#include "kx_common/out_of_memory.h"

namespace kx_python {

// Whether the calling thread, which holds the interpreter lock, is the one Python runs signal
// handlers on.
bool signals_reach_this_thread();

// Runs `work` on a helper thread while the calling thread, without the interpreter lock, looks
// for pending signals about every 50 ms. A signal whose handler raises (SIGINT's raises
// KeyboardInterrupt) asks the work to stop at its next safe point; once the work has ended the
// handler's exception is set again and true is returned. `work` has ended, joined, on return;
// an exception it throws is thrown on here unless a signal came.
bool run_interruptibly(const std::function<void()>& work);

// Runs `call` with the interpreter lock held on the thread that called the entry point: from
// the helper thread of run_interruptibly the caller runs it and this thread waits; anywhere
// else this thread takes the lock for it. `call` must not throw.
void with_caller_lock(const std::function<void()>& call);

// Runs `work` without the interpreter lock and takes the lock back afterwards, also when `work`
// unwinds. `work` must not touch any Python object. Engine work returns a Result: an allocation
// that fails inside it comes back as the out-of-memory error, which Python sees as MemoryError.
// On the thread that receives signals a pending signal stops the work early: the result is then
// the Cancelled error, with the signal handler's exception set for the entry point to leave in
// place.
template <class Work>
auto without_gil(Work&& work) -> std::invoke_result_t<Work&> {
  using Outcome = std::invoke_result_t<Work&>;
  const auto guarded = [&]() -> Outcome {
    if constexpr (kx_common::is_result_v<Outcome>) {
      return kx_common::out_of_memory_as_error({}, work);
    } else {
      return work();
    }
  };
  if constexpr (kx_common::is_result_v<Outcome>) {
    if (signals_reach_this_thread()) {
      std::optional<Outcome> outcome;
      if (run_interruptibly([&] { outcome.emplace(guarded()); })) {
        return Outcome(kx_common::DataError::cancelled());
      }
      return std::move(*outcome);
    }
  }
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return guarded();
}

}  // namespace kx_python
