#include "kx_python/gil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kx_common/cancellation.h"
#include "kx_python/py_ref.h"

namespace kx_python {

namespace {

// Often enough to answer Ctrl-C at once; rarely enough to cost nothing.
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);

// The ident of Python's main thread, looked up once; 0 while unknown.
std::atomic<unsigned long> main_thread_ident{0};

unsigned long lookup_main_thread_ident() {
  PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  PyRef main = threading
                   ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr))
                   : PyRef();
  PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
  const unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return 0;
  }
  return value;
}

// What the helper thread and the waiting caller share.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // A call the helper waits to have run with the lock on the caller; reset once it ran.
  const std::function<void()>* request = nullptr;
};

// The channel to the waiting caller, on a helper thread of run_interruptibly.
thread_local Channel* caller_channel = nullptr;

}  // namespace

bool signals_reach_this_thread() {
  unsigned long main = main_thread_ident.load(std::memory_order_relaxed);
  if (main == 0) {
    main = lookup_main_thread_ident();
    main_thread_ident.store(main, std::memory_order_relaxed);
  }
  return main != 0 && PyThread_get_thread_ident() == main;
}

void with_caller_lock(const std::function<void()>& call) {
  Channel* channel = caller_channel;
  if (channel == nullptr) {
    const PyGILState_STATE state = PyGILState_Ensure();
    call();
    PyGILState_Release(state);
    return;
  }
  std::unique_lock lock(channel->mutex);
  channel->request = &call;
  channel->changed.notify_all();
  channel->changed.wait(lock, [&] { return channel->request == nullptr; });
}

bool run_interruptibly(const std::function<void()>& work) {
  kx_common::Cancellation cancellation;
  Channel channel;
  std::exception_ptr failure;
  const auto run = [&] {
    const kx_common::CancellationScope scope(&cancellation);
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  };

  PyThreadState* state = PyEval_SaveThread();
  std::thread helper;
  try {
    helper = std::thread([&] {
      caller_channel = &channel;
      run();
      caller_channel = nullptr;
      {
        std::lock_guard lock(channel.mutex);
        channel.done = true;
      }
      channel.changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the work runs here, deaf to signals until it ends.
    run();
    channel.done = true;
  }

  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool interrupted = false;
  // Runs `step` with the lock, the channel's mutex released meanwhile.
  const auto with_lock = [&](std::unique_lock<std::mutex>& lock, auto&& step) {
    lock.unlock();
    PyEval_RestoreThread(state);
    step();
    state = PyEval_SaveThread();
    lock.lock();
  };
  {
    std::unique_lock lock(channel.mutex);
    while (true) {
      if (channel.request != nullptr) {
        const std::function<void()>* call = channel.request;
        with_lock(lock, *call);
        channel.request = nullptr;
        channel.changed.notify_all();
        continue;
      }
      if (channel.done) break;
      const bool woken = channel.changed.wait_for(lock, kSignalCheckInterval, [&] {
        return channel.done || channel.request != nullptr;
      });
      if (woken || interrupted) continue;
      with_lock(lock, [&] {
        if (PyErr_CheckSignals() != 0) {
          interrupted = true;
          PyErr_Fetch(&type, &value, &traceback);
          cancellation.request();
        }
      });
    }
  }
  if (helper.joinable()) helper.join();
  PyEval_RestoreThread(state);

  if (interrupted) {
    PyErr_Restore(type, value, traceback);
    return true;
  }
  if (failure) std::rethrow_exception(failure);
  return false;
}

}  // namespace kx_python
