#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace kx_connectors::http {

// The bytes of answer bodies that one client's requests hold at once, bounded so that several
// oversized answers in flight end in an error instead of exhausting memory.
class BodyBudget {
 public:
  explicit BodyBudget(size_t cap) : cap_(cap) {}
  // Counts `bytes` more as held; false, counting nothing, when that would pass the cap.
  bool take(size_t bytes);
  void give_back(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
  size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const size_t cap_;
  std::atomic<size_t> held_{0};
};

// The bytes one body holds in a budget, given back when the lease ends: a body is counted
// until it has been decoded, not only while it arrives.
class BodyLease {
 public:
  BodyLease() = default;
  explicit BodyLease(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
  BodyLease(BodyLease&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  BodyLease& operator=(BodyLease&& other) noexcept;
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;
  ~BodyLease() { release(); }

  bool take(size_t bytes);
  void release();

 private:
  std::shared_ptr<BodyBudget> budget_;
  size_t bytes_ = 0;
};

}  // namespace kx_connectors::http
