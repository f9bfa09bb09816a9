/*
 * Counts body bytes against a shared cap without a lock; a lease without a budget accepts any
 * amount.
 */
#include "kx_connectors/http/body_budget.h"

#include <utility>

namespace kx_connectors::http {

bool BodyBudget::take(size_t bytes) {
  size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Compares with the room left because held + bytes could wrap: with cap 100 and 90 held, 10
    // passes and 11 fails. A failed exchange reloads held.
    if (bytes > cap_ - std::min(held, cap_)) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

BodyLease& BodyLease::operator=(BodyLease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyLease::take(size_t bytes) {
  if (!budget_) return true;
  if (!budget_->take(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void BodyLease::release() {
  if (budget_ && bytes_ > 0) budget_->give_back(bytes_);
  bytes_ = 0;
}

}  // namespace kx_connectors::http
