#include "kx_connectors/http/transfer.h"

#include <cstdlib>
#include <new>
#include <string_view>

#include "kx_connectors/http/curl_share.h"

namespace kx_connectors::http {

Transfer::Transfer(std::shared_ptr<CurlShare> share, TransferLimits limits,
                   std::shared_ptr<BodyBudget> budget)
    : share_(std::move(share)), limits_(limits), lease_(std::move(budget)) {
  easy_ = curl_easy_init();
  if (!easy_) std::abort();
  curl_easy_setopt(easy_, CURLOPT_SHARE, share_->handle());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  // The trace callback is the one place where libcurl reports bytes as they are received:
  // header lines reach the header callback only once complete, so a head trickled byte by
  // byte would otherwise look silent to the stall limit.
  curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &Transfer::on_trace);
  curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  // Proxy tunnels answer with heads of their own; only the venue's head counts.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

void Transfer::on_started(std::chrono::steady_clock::time_point now) {
  started_ = now;
  last_activity_ = now;
}

bool Transfer::limit_exceeded(std::chrono::steady_clock::time_point now,
                              TransferFailure::Kind& kind) const {
  if (now - started_ >= limits_.deadline) {
    kind = TransferFailure::Kind::Deadline;
    return true;
  }
  if (now - last_activity_ >= limits_.stall) {
    kind = TransferFailure::Kind::Stall;
    return true;
  }
  return false;
}

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const size_t length = size * count;
  transfer.last_activity_ = std::chrono::steady_clock::now();
  const bool blank = (length == 2 && data[0] == '\r' && data[1] == '\n') ||
                     (length == 1 && data[0] == '\n');
  if (blank && !transfer.head_seen_) {
    long code = 0;
    curl_easy_getinfo(transfer.easy_, CURLINFO_RESPONSE_CODE, &code);
    // Interim heads (100 Continue and the like) precede the response's own.
    if (code >= 200 || code < 100) transfer.head_arrived(static_cast<uint16_t>(code));
  }
  return length;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  const size_t length = size * count;
  transfer.last_activity_ = std::chrono::steady_clock::now();
  if (length > transfer.limits_.body_cap - std::min(transfer.body_.size(),
                                                    transfer.limits_.body_cap)) {
    transfer.cap_exceeded_ = true;
    return 0;  // aborts the transfer
  }
  if (!transfer.lease_.take(length)) {
    transfer.budget_exceeded_ = true;
    return 0;
  }
  try {
    if (transfer.body_.empty()) {
      // An announced length is held once, instead of growing into it by doubling.
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) {
        transfer.body_.reserve(
            std::min(static_cast<size_t>(announced), transfer.limits_.body_cap));
      }
    }
    transfer.body_.append(data, length);
  } catch (const std::bad_alloc&) {
    // Nothing may unwind through libcurl; the transfer ends with its own failure instead.
    transfer.out_of_memory_ = true;
    return 0;
  }
  return length;
}

int Transfer::on_trace(CURL*, curl_infotype type, char*, size_t, void* self) {
  if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN || type == CURLINFO_SSL_DATA_IN) {
    static_cast<Transfer*>(self)->last_activity_ = std::chrono::steady_clock::now();
  }
  return 0;
}

template <class Update>
void Transfer::publish(Update update) {
  async::Waker waker;
  {
    std::lock_guard lock(mutex_);
    update();
    if (!abandoned_) waker = std::move(waker_);
    waker_ = {};
  }
  if (waker) waker.wake();
}

void Transfer::head_arrived(uint16_t status) {
  head_seen_ = true;
  publish([&] {
    status_ = status;
    head_ready_ = true;
  });
}

void Transfer::finish(CURLcode code) {
  using Kind = TransferFailure::Kind;
  if (cap_exceeded_) return fail(Kind::BodyCap);
  if (budget_exceeded_) return fail(Kind::BodiesHeld);
  if (out_of_memory_) return fail(Kind::OutOfMemory);
  switch (code) {
    case CURLE_OK:
      if (!head_seen_) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        head_arrived(static_cast<uint16_t>(status));
      }
      return publish_done(std::nullopt);
    case CURLE_OPERATION_TIMEDOUT:  // only the connect limit is left to libcurl
      return fail(Kind::ConnectTimeout);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fail(Kind::Builder);
    case CURLE_PEER_FAILED_VERIFICATION:  // the certificate: expired, untrusted, another host
      return fail(Kind::Transport, error_buffer_);
    case CURLE_OUT_OF_MEMORY:
      // What libcurl reports for one header line over its limit.
      if (!head_seen_) return fail(Kind::Transport, "header size exceeds limit");
      return fail(Kind::Transport);
    default:
      // A head over libcurl's limit in all.
      if (std::string_view(error_buffer_).starts_with("Too large response headers")) {
        return fail(Kind::Transport, "header size exceeds limit");
      }
      return fail(Kind::Transport);
  }
}

void Transfer::fail(TransferFailure::Kind kind, std::string cause) {
  publish_done(TransferFailure{kind, head_seen_, std::move(cause)});
}

void Transfer::publish_done(std::optional<TransferFailure> failure) {
  publish([&] {
    failure_ = failure;
    done_ = true;
  });
}

bool Transfer::passed_or_wait(bool until_done, async::Waker waker) {
  std::lock_guard lock(mutex_);
  if (done_ || (head_ready_ && !until_done)) return true;
  waker_ = std::move(waker);
  return false;
}

Transfer::Published Transfer::published() const {
  std::lock_guard lock(mutex_);
  return Published{status_, failure_};
}

void Transfer::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  waker_ = {};
}

}  // namespace kx_connectors::http
