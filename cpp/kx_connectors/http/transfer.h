#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kx_connectors/async/drive_context.h"
#include "kx_connectors/http/body_budget.h"
#include "kx_connectors/http/transfer_failure.h"
#include "kx_connectors/http/transfer_limits.h"

namespace kx_connectors::http {

class CurlShare;

// One request in flight, shared by the coroutine that waits for it and the I/O thread that runs
// it. The I/O thread alone touches the easy handle and the progress fields; the outcome fields
// are published under the mutex.
class Transfer {
 public:
  Transfer(std::shared_ptr<CurlShare> share, TransferLimits limits,
           std::shared_ptr<BodyBudget> budget);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  const TransferLimits& limits() const { return limits_; }
  // Kept alive for the easy handle, which only points at them.
  void keep_headers(curl_slist* headers) { headers_ = headers; }
  std::string& request_body() { return request_body_; }

  // ---- I/O thread.
  void on_started(std::chrono::steady_clock::time_point now);
  // Whether a limit has run out; sets the failure kind it names.
  bool limit_exceeded(std::chrono::steady_clock::time_point now, TransferFailure::Kind& kind) const;
  // Ends the transfer with curl's result (or a failure of our own) and wakes the waiter.
  void finish(CURLcode code);
  void fail(TransferFailure::Kind kind, std::string cause = {});

  // ---- The waiting coroutine. True when the head (or, `until_done`, the end) has passed;
  // otherwise the waker is kept and called once it passes.
  bool passed_or_wait(bool until_done, async::Waker waker);
  // Stops all further wakes (the waiter is gone).
  void abandon();

  // What the I/O thread has published so far, read under the lock: the status once the head
  // has arrived, the failure once the transfer is done.
  struct Published {
    uint16_t status = 0;
    std::optional<TransferFailure> failure;
  };
  Published published() const;
  // The body and its share of the budget, once the transfer is done.
  std::string take_body() { return std::move(body_); }
  BodyLease take_lease() { return std::move(lease_); }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  // Sees every byte that arrives, also those of a header line not yet complete.
  static int on_trace(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
  void head_arrived(uint16_t status);
  void publish_done(std::optional<TransferFailure> failure);
  // Publishes under the lock and wakes the waiter, if it is still there.
  template <class Update>
  void publish(Update update);

  std::shared_ptr<CurlShare> share_;
  TransferLimits limits_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string request_body_;

  // I/O thread only.
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_activity_;
  bool cap_exceeded_ = false;
  bool budget_exceeded_ = false;
  bool out_of_memory_ = false;  // the body could not be stored
  BodyLease lease_;
  bool head_seen_ = false;
  std::string body_;  // read by the waiter only after done
  char error_buffer_[CURL_ERROR_SIZE] = {};

  mutable std::mutex mutex_;
  bool head_ready_ = false;
  bool done_ = false;
  bool abandoned_ = false;
  uint16_t status_ = 0;
  std::optional<TransferFailure> failure_;
  async::Waker waker_;
};

}  // namespace kx_connectors::http
