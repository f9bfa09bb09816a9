#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace kx_connectors::http {

// Initialises libcurl once per process (thread-safe).
void ensure_curl_initialised();

// A share handle for one client: connections, TLS sessions and DNS answers reused by all its
// requests, which may run on several I/O threads at once.
class CurlShare {
 public:
  CurlShare();
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  CURLSH* handle() const { return share_; }

 private:
  static void lock(CURL* handle, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* handle, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace kx_connectors::http
