/*
 * Runs the transfers on one I/O thread around a libcurl multi handle. Other threads only queue
 * starts and cancels under mutex_ and wake the loop, which applies them, drives the sockets,
 * reports finished transfers and fails those past a limit. The multi handle and active_ belong to
 * the I/O thread while it runs and therefore need no lock; curl_multi_wakeup is the one multi call
 * made from outside in that time.
 */
#include "kx_connectors/http/io_reactor.h"

#include <chrono>
#include <cstdlib>

#include "kx_common/cancellation.h"
#include "kx_connectors/http/curl_share.h"
#include "kx_connectors/http/transfer.h"

namespace kx_connectors::http {

namespace {

// Limits are checked at least this often, also while no socket is ready.
constexpr int kPollMilliseconds = 20;

}  // namespace

IoReactor::IoReactor() {
  ensure_curl_initialised();
  multi_ = curl_multi_init();
  if (!multi_) std::abort();
  // The capture is evaluated on the constructing thread, so the loop observes the cancellation of
  // the call that created the reactor.
  thread_ = std::thread([this, cancellation = kx_common::current_cancellation()] {
    const kx_common::CancellationScope scope(cancellation);
    run();
  });
}

IoReactor::~IoReactor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  // Only after the join may this thread touch active_ and the multi handle.
  thread_.join();
  for (auto& [easy, transfer] : active_) {
    transfer->abandon();
    curl_multi_remove_handle(multi_, easy);
  }
  active_.clear();
  curl_multi_cleanup(multi_);
}

void IoReactor::start(std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    to_start_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void IoReactor::cancel(std::shared_ptr<Transfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    to_cancel_.push_back(std::move(transfer));
  }
  curl_multi_wakeup(multi_);
}

void IoReactor::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    apply_commands();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_finished();
    enforce_limits();
    // Waits for socket activity, a wake-up or the timeout, whichever comes first.
    curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
  }
}

void IoReactor::apply_commands() {
  // Swapping the queues out keeps the lock short, so callers never wait on libcurl work.
  std::vector<std::shared_ptr<Transfer>> starting;
  std::vector<std::shared_ptr<Transfer>> cancelling;
  {
    std::lock_guard lock(mutex_);
    starting.swap(to_start_);
    cancelling.swap(to_cancel_);
  }
  const auto now = std::chrono::steady_clock::now();
  for (auto& transfer : starting) {
    transfer->on_started(now);
    CURL* easy = transfer->easy();
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      // A transfer libcurl refuses is failed at once and not listed, since no completion message
      // would come for it.
      transfer->fail(TransferFailure::Kind::Transport);
      continue;
    }
    active_.emplace(easy, std::move(transfer));
  }
  // A cancel queued before its start was applied finds it active here.
  for (auto& transfer : cancelling) remove(transfer->easy());
}

void IoReactor::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    // Copied now because the message becomes invalid once the handle is removed.
    const CURLcode code = message->data.result;
    auto found = active_.find(easy);
    if (found == active_.end()) continue;
    // The local reference keeps the transfer alive between its removal from active_ and finish().
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    transfer->finish(code);
  }
}

void IoReactor::enforce_limits() {
  const auto now = std::chrono::steady_clock::now();
  // An interrupted call drops its open requests; it reports the interruption, not their failure.
  const bool cancelled = kx_common::cancel_requested();
  // Collected first and removed in a second pass, as erasing from active_ inside the loop over it
  // would invalidate the iterator.
  std::vector<std::pair<CURL*, TransferFailure::Kind>> expired;
  for (auto& [easy, transfer] : active_) {
    TransferFailure::Kind kind = TransferFailure::Kind::Transport;
    // On cancellation limit_exceeded is not called, so kind stays Transport.
    if (cancelled || transfer->limit_exceeded(now, kind)) expired.emplace_back(easy, kind);
  }
  for (auto& [easy, kind] : expired) {
    auto found = active_.find(easy);
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    transfer->fail(kind);
  }
}

void IoReactor::remove(CURL* easy) {
  auto found = active_.find(easy);
  // A cancel may arrive after the transfer has finished or failed to start; then there is nothing
  // to remove.
  if (found == active_.end()) return;
  curl_multi_remove_handle(multi_, easy);
  active_.erase(found);
}

}  // namespace kx_connectors::http
