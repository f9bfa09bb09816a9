#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kx_connectors::http {

class Transfer;

// One I/O thread running every HTTP transfer of a runtime on a libcurl multi handle, and
// enforcing the stall and deadline limits that libcurl does not express in milliseconds.
class IoReactor {
 public:
  IoReactor();
  // Ends every transfer still running without waking its waiter.
  ~IoReactor();
  IoReactor(const IoReactor&) = delete;
  IoReactor& operator=(const IoReactor&) = delete;

  void start(std::shared_ptr<Transfer> transfer);
  // Removes an unfinished transfer (its waiter is gone).
  void cancel(std::shared_ptr<Transfer> transfer);

 private:
  void run();
  void apply_commands();
  void collect_finished();
  void enforce_limits();
  void remove(CURL* easy);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> to_start_;
  std::vector<std::shared_ptr<Transfer>> to_cancel_;
  // I/O thread only.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
  std::thread thread_;
};

}  // namespace kx_connectors::http
