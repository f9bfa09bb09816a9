#include "kx_connectors/http/transfer.h"

#include <cstdlib>
#include <new>

#include "kx_connectors/http/curl_share.h"

namespace kx_connectors::http {

Transfer::Transfer(std::shared_ptr<CurlShare> share, TransferLimits limits)
    : share_(std::move(share)), limits_(limits) {
  easy_ = curl_easy_init();
  if (!easy_) std::abort();
  curl_easy_setopt(easy_, CURLOPT_SHARE, share_->handle());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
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
  try {
    transfer.body_.append(data, length);
  } catch (const std::bad_alloc&) {
    // Nothing may unwind through libcurl; the transfer ends with its own failure instead.
    transfer.out_of_memory_ = true;
    return 0;
  }
  return length;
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
    default:
      return fail(Kind::Transport);
  }
}

void Transfer::fail(TransferFailure::Kind kind) {
  publish_done(TransferFailure{kind, head_seen_});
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

void Transfer::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  waker_ = {};
}

}  // namespace kx_connectors::http
