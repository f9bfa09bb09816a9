#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kx_connectors/async/drive_context.h"
#include "kx_connectors/http/body_budget.h"
#include "kx_connectors/http/transfer_failure.h"
#include "kx_connectors/http/transfer_limits.h"
#include "kx_connectors/http/url_encoding.h"

namespace kx_connectors::http {

class CurlShare;
class IoReactor;
class Transfer;

enum class Method : uint8_t { Get, Post };

struct HttpRequest {
  Method method = Method::Get;
  std::string url;  // absolute, without the query
  QueryPairs query;
  std::optional<std::string> basic_user;  // basic authentication, no password
  std::optional<std::string> json_body;   // sent with content-type application/json
};

struct HeadOutcome {
  uint16_t status = 0;
  std::optional<TransferFailure> failure;  // no head arrived
};

struct BodyOutcome {
  std::string bytes;
  BodyLease lease;  // the bytes' share of the client's budget
  std::optional<TransferFailure> failure;
};

// One sent request: await head() for the status, then body() for the whole body. Nothing goes
// out before head() is first awaited; destroying the object abandons an unfinished transfer.
class PendingResponse {
 public:
  explicit PendingResponse(std::shared_ptr<Transfer> transfer);
  explicit PendingResponse(TransferFailure failure);
  PendingResponse(PendingResponse&& other) noexcept;
  PendingResponse& operator=(PendingResponse&&) = delete;
  PendingResponse(const PendingResponse&) = delete;
  PendingResponse& operator=(const PendingResponse&) = delete;
  ~PendingResponse();

  struct HeadAwaiter {
    PendingResponse& response;
    bool await_ready() const { return response.early_failure_.has_value(); }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
      return response.suspend_until(*handle.promise().context, handle, false);
    }
    HeadOutcome await_resume() { return response.head_outcome(); }
  };
  struct BodyAwaiter {
    PendingResponse& response;
    bool await_ready() const { return response.early_failure_.has_value(); }
    template <class Promise>
    bool await_suspend(std::coroutine_handle<Promise> handle) {
      return response.suspend_until(*handle.promise().context, handle, true);
    }
    BodyOutcome await_resume() { return response.body_outcome(); }
  };
  HeadAwaiter head() { return HeadAwaiter{*this}; }
  BodyAwaiter body() { return BodyAwaiter{*this}; }

 private:
  // Starts the transfer on first use; false when the awaited point has already passed.
  bool suspend_until(async::DriveContext& context, std::coroutine_handle<> handle,
                     bool until_done);
  HeadOutcome head_outcome() const;
  BodyOutcome body_outcome();

  std::shared_ptr<Transfer> transfer_;
  std::optional<TransferFailure> early_failure_;
  IoReactor* reactor_ = nullptr;  // set when the transfer starts
};

// The HTTP client of one connector: its requests share connections and TLS sessions. Built with
// the client's defaults (system trust store, no redirects followed, HTTPS only) and immutable
// afterwards, except by test code, which alone may point it at a loopback server.
class HttpClient {
 public:
  HttpClient();

  // The URL a request for `url` goes to: `url` itself, or, under a test endpoint, `url` with
  // its scheme and authority replaced by the endpoint's.
  std::string resolve(std::string_view url) const;
  // Prepares the request; it is sent when the response's head is first awaited.
  PendingResponse send(HttpRequest request) const;
  const TransferLimits& limits() const { return limits_; }

 private:
  friend struct HttpClientTestAccess;

  std::shared_ptr<CurlShare> share_;
  TransferLimits limits_;
  std::shared_ptr<BodyBudget> budget_;
  std::string test_origin_;   // "https://127.0.0.1:port"; empty: the venue's own host
  std::string test_ca_file_;  // PEM certificate trusted instead of the system store
};

}  // namespace kx_connectors::http
