/*
 * Turns an HttpRequest into a configured libcurl transfer and lets a coroutine wait for its head
 * and body. send() only prepares; the first await hands the transfer to the runtime's reactor,
 * whose I/O thread runs it and wakes the coroutine. The outcome methods then read what the
 * transfer has published. A URL that cannot be parsed yields a response with an early failure,
 * which both awaits report without suspending.
 */
#include "kx_connectors/http/http_client.h"

#include <curl/curl.h>

#include "kx_connectors/async/runtime.h"
#include "kx_connectors/http/curl_share.h"
#include "kx_connectors/http/io_reactor.h"
#include "kx_connectors/http/transfer.h"

namespace kx_connectors::http {

namespace {

bool parses_as_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return ok;
}

}  // namespace

PendingResponse::PendingResponse(std::shared_ptr<Transfer> transfer)
    : transfer_(std::move(transfer)) {}

PendingResponse::PendingResponse(TransferFailure failure) : early_failure_(failure) {}

// Clears the source's reactor_ as well as its transfer, so the moved-from object's destructor
// cancels nothing.
PendingResponse::PendingResponse(PendingResponse&& other) noexcept
    : transfer_(std::move(other.transfer_)),
      early_failure_(other.early_failure_),
      reactor_(std::exchange(other.reactor_, nullptr)) {}

PendingResponse::~PendingResponse() {
  // Without a reactor the transfer never started, so there is nothing to cancel. Cancelling one
  // that has already finished is harmless, as the reactor no longer lists it.
  if (!transfer_ || !reactor_) return;
  transfer_->abandon();
  reactor_->cancel(std::move(transfer_));
}

bool PendingResponse::suspend_until(async::DriveContext& context, std::coroutine_handle<> handle,
                                    bool until_done) {
  async::Waker waker = context.waker(handle);
  if (!reactor_) {
    // The waker goes in before the transfer starts: it may finish at once on the I/O thread.
    reactor_ = &context.runtime().io_reactor();
    transfer_->passed_or_wait(until_done, std::move(waker));
    reactor_->start(transfer_);
    return true;
  }
  // Returning false from await_suspend resumes the coroutine at once, which is needed when the
  // awaited point has passed and no wake-up would follow.
  return !transfer_->passed_or_wait(until_done, std::move(waker));
}

HeadOutcome PendingResponse::head_outcome() const {
  if (early_failure_) return HeadOutcome{0, early_failure_};
  // The I/O thread may finish the transfer while the head is read: take both under its lock.
  Transfer::Published published = transfer_->published();
  HeadOutcome outcome;
  outcome.status = published.status;
  // A failure after the head is withheld here, so the caller still gets the status; body_outcome
  // reports it.
  if (published.failure && !published.failure->after_head) outcome.failure = published.failure;
  return outcome;
}

BodyOutcome PendingResponse::body_outcome() {
  if (early_failure_) return BodyOutcome{{}, {}, early_failure_};
  BodyOutcome outcome;
  outcome.failure = transfer_->published().failure;
  if (!outcome.failure) {
    outcome.bytes = transfer_->take_body();
    outcome.lease = transfer_->take_lease();
  }
  return outcome;
}

// The budget reads limits_, which must therefore stay declared before budget_ in the class.
HttpClient::HttpClient()
    : share_(std::make_shared<CurlShare>()),
      budget_(std::make_shared<BodyBudget>(limits_.bodies_held_cap)) {}

std::string HttpClient::resolve(std::string_view url) const {
  if (test_origin_.empty()) return std::string(url);
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  // The search starts behind "://", whose own slashes would otherwise be taken for the start of
  // the path. A URL without a path becomes the bare test origin.
  const size_t path_start = url.find('/', scheme_end + 3);
  std::string out = test_origin_;
  if (path_start != std::string_view::npos) out += url.substr(path_start);
  return out;
}

PendingResponse HttpClient::send(HttpRequest request) const {
  std::string url = std::move(request.url);
  if (!request.query.empty()) {
    url += '?';
    url += form_encode(request.query);
  }
  // Checked with the query attached, before a transfer is created.
  if (!parses_as_url(url)) {
    return PendingResponse(TransferFailure{TransferFailure::Kind::Builder, false, {}});
  }

  auto transfer = std::make_shared<Transfer>(share_, limits_, budget_);
  CURL* easy = transfer->easy();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The restriction sits on the handle, so a URL that parses but has another scheme fails when the
  // transfer runs.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_slist* headers = nullptr;
  if (request.method == Method::Post) {
    transfer->request_body() = request.json_body.value_or(std::string());
    // libcurl does not copy POSTFIELDS, so the body has to live in the transfer and stay unchanged
    // until it ends. The explicit size keeps a body with NUL bytes whole.
    const std::string& body = transfer->request_body();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (request.basic_user) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.basic_user->c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, "");
  }
  if (headers) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer to the header list, so the list is handed to the transfer to
    // outlive this function.
    transfer->keep_headers(headers);
  }
  if (!test_ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, test_ca_file_.c_str());
  // A loopback endpoint is never reached through a proxy of the environment.
  if (!test_origin_.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  return PendingResponse(std::move(transfer));
}

}  // namespace kx_connectors::http
