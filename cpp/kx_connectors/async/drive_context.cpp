#include "kx_connectors/async/drive_context.h"

#include <algorithm>

#include "kx_connectors/async/runtime.h"
#include "kx_connectors/async/task.h"

namespace kx_connectors::async {

namespace detail {

void root_completed(DriveContext* context) noexcept {
  if (context) context->mark_completed();
}

}  // namespace detail

void Waker::wake() {
  if (context_) context_->wake(leaf_);
}

void DriveContext::open_span(const kx_common::log::Span& span) {
  spans_.push_back(&span);
  if (driving_) entered_.emplace_back(span);
}

void DriveContext::close_span(const kx_common::log::Span& span) {
  // Frames end innermost first, so the span is the last one opened.
  if (driving_ && !entered_.empty() && entered_.size() == spans_.size()) entered_.pop_back();
  auto found = std::find(spans_.rbegin(), spans_.rend(), &span);
  if (found != spans_.rend()) spans_.erase(std::next(found).base());
}

void DriveContext::schedule_first() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Scheduled;
    next_ = root_;
  }
  runtime_.enqueue(shared_from_this());
}

void DriveContext::wake(std::coroutine_handle<> leaf) {
  bool enqueue = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Dropped || state_ == State::Completed || drop_requested_) return;
    next_ = leaf;
    // A wake during a drive (the transfer finished before the coroutine had suspended) is
    // picked up when that drive returns.
    if (state_ == State::Suspended) {
      state_ = State::Scheduled;
      enqueue = true;
    }
  }
  if (enqueue) runtime_.enqueue(shared_from_this());
}

void DriveContext::run() {
  std::coroutine_handle<> leaf;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Scheduled) return;
    state_ = State::Running;
    leaf = std::exchange(next_, {});
  }
  driving_ = true;
  for (const kx_common::log::Span* span : spans_) entered_.emplace_back(*span);
  leaf.resume();
  while (!entered_.empty()) entered_.pop_back();
  driving_ = false;

  bool requeue = false;
  {
    std::lock_guard lock(mutex_);
    if (completed_) {
      state_ = State::Completed;
    } else if (drop_requested_) {
      state_ = State::Dropped;
    } else if (next_) {
      state_ = State::Scheduled;
      requeue = true;
    } else {
      state_ = State::Suspended;
    }
  }
  changed_.notify_all();
  if (requeue) runtime_.enqueue(shared_from_this());
}

void DriveContext::wait_completed() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return state_ == State::Completed; });
}

void DriveContext::drop() {
  {
    std::unique_lock lock(mutex_);
    if (destroyed_) return;
    if (state_ == State::Running) {
      drop_requested_ = true;
      changed_.wait(lock, [&] { return state_ != State::Running; });
    }
    if (state_ != State::Completed) state_ = State::Dropped;
    destroyed_ = true;
  }
  // No drive runs now and none will start: the frame (and the spans and transfers it holds)
  // ends on this thread.
  root_.destroy();
}

}  // namespace kx_connectors::async
