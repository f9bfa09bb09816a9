#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kx_common/log.h"

namespace kx_core::testing {

// Captures log records from `threshold` up while it lives, then removes the sink again.
class LogCapture {
 public:
  explicit LogCapture(kx_common::log::Level threshold = kx_common::log::Level::Debug)
      : sink_(std::make_shared<kx_common::log::CaptureSink>(threshold)) {
    kx_common::log::replace_sink(sink_);
  }
  ~LogCapture() { kx_common::log::replace_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The texts of the records of `target`, in the order they were written.
  std::vector<std::string> texts(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& record : sink_->records()) {
      if (record.target == target) out.push_back(record.text);
    }
    return out;
  }

 private:
  std::shared_ptr<kx_common::log::CaptureSink> sink_;
};

}  // namespace kx_core::testing
