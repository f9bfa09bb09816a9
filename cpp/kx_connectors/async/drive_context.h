#pragma once

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kx_common/log.h"

namespace kx_connectors::async {

class Runtime;
class DriveContext;

// Schedules the next drive of one suspended coroutine chain, resuming it at `leaf`. Safe to call
// from any thread, at most once per suspension; a wake after the chain was dropped does nothing.
class Waker {
 public:
  Waker() = default;
  Waker(std::shared_ptr<DriveContext> context, std::coroutine_handle<> leaf)
      : context_(std::move(context)), leaf_(leaf) {}
  void wake();
  explicit operator bool() const { return static_cast<bool>(context_); }

 private:
  std::shared_ptr<DriveContext> context_;
  std::coroutine_handle<> leaf_;
};

// The drive state of one root task on a runtime: who resumes it next, whether it finished or was
// dropped, and the spans its coroutines have open. Spans are entered at the start of every drive
// and left at its end, so records written while a task runs belong to its spans.
class DriveContext : public std::enable_shared_from_this<DriveContext> {
 public:
  DriveContext(Runtime& runtime, std::coroutine_handle<> root) : runtime_(runtime), root_(root) {}
  DriveContext(const DriveContext&) = delete;
  DriveContext& operator=(const DriveContext&) = delete;

  Runtime& runtime() { return runtime_; }
  Waker waker(std::coroutine_handle<> leaf) { return Waker(shared_from_this(), leaf); }

  // Span bookkeeping of SpanScope: a span opened while the task runs is entered at once.
  void open_span(const kx_common::log::Span& span);
  void close_span(const kx_common::log::Span& span);

  // ---- Used by the runtime and the join handles.
  void schedule_first();
  void run();  // one drive, on a worker thread
  void wake(std::coroutine_handle<> leaf);
  void mark_completed() { completed_ = true; }
  // Blocks until the root has completed.
  void wait_completed();
  // Destroys the root frame once no drive is running; after it no drive starts.
  void drop();

 private:
  enum class State { Idle, Scheduled, Running, Suspended, Completed, Dropped };

  Runtime& runtime_;
  std::coroutine_handle<> root_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Idle;
  std::coroutine_handle<> next_;
  bool drop_requested_ = false;
  bool completed_ = false;  // written and read by the driving thread only
  bool destroyed_ = false;

  // Touched only by the driving thread, or by the dropping thread while no drive runs.
  bool driving_ = false;
  std::vector<const kx_common::log::Span*> spans_;
  std::deque<kx_common::log::Span::Entered> entered_;
};

}  // namespace kx_connectors::async
