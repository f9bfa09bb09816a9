/*
 * Puts a cache of large freed blocks in front of Arrow's default pool. Free parks a large block at
 * the back of a queue, and Allocate searches that queue for the same size and alignment before it
 * asks the base pool. One mutex guards the queue and its byte total, while the usage counters are
 * atomics that need no lock. A parked block counts as freed in those counters, so
 * bytes_allocated() reports what callers hold, not what the cache holds.
 */
#include "kx_common/column_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "kx_common/huge_pages.h"

namespace kx_common {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kIdleLimit = std::chrono::seconds(5);

class ColumnPool final : public arrow::MemoryPool {
 public:
  explicit ColumnPool(arrow::MemoryPool* base) : base_(base) {}

  ~ColumnPool() override { ReleaseUnused(); }

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (kKeepBlocks && size >= static_cast<int64_t>(kColumnPoolMinBytes)) {
      // The lock covers only the search of the cache; it is released before a miss goes on to the
      // base pool.
      std::lock_guard lock(mutex_);
      drop_idle(Clock::now());
      // Searched from the newest block, so the older ones stay at the front, where they age out.
      for (auto block = kept_.rbegin(); block != kept_.rend(); ++block) {
        if (block->size == size && block->alignment == alignment) {
          *out = block->data;
          kept_bytes_ -= static_cast<size_t>(size);
          // A reverse iterator refers to the element before its base, so the base of the next one
          // points at this very block.
          kept_.erase(std::next(block).base());
          count_allocation(size);
          return arrow::Status::OK();
        }
      }
    }
    ARROW_RETURN_NOT_OK(base_->Allocate(size, alignment, out));
    // A fresh block: its first writes fault it in, a huge page at a time where the kernel can.
    advise_huge_pages(*out, static_cast<size_t>(size));
    count_allocation(size);
    return arrow::Status::OK();
  }

  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    // A kept block is a live block of the base pool, so the base pool resizes any block.
    ARROW_RETURN_NOT_OK(base_->Reallocate(old_size, new_size, alignment, ptr));
    // Shrinking lowers the bytes in use but never the running total: from 4 MiB to 1 MiB the first
    // falls by 3 MiB and the second gains 0.
    bytes_.fetch_add(new_size - old_size, std::memory_order_relaxed);
    total_bytes_.fetch_add(std::max<int64_t>(new_size - old_size, 0), std::memory_order_relaxed);
    allocations_.fetch_add(1, std::memory_order_relaxed);
    return arrow::Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    // Counted as freed even if the block is kept; Allocate counts it again when it hands the block
    // out.
    bytes_.fetch_sub(size, std::memory_order_relaxed);
    // A block larger than the whole cache would push out every other block and then itself, so it
    // goes straight back to the base pool.
    if (!kKeepBlocks || size < static_cast<int64_t>(kColumnPoolMinBytes) ||
        static_cast<size_t>(size) > kColumnPoolCacheBytes) {
      base_->Free(buffer, size, alignment);
      return;
    }
    std::lock_guard lock(mutex_);
    // Added first and trimmed afterwards: with 900 MiB kept, freeing 200 MiB makes 1100 MiB, and
    // the oldest blocks leave until at most 1024 MiB remain.
    kept_.push_back({buffer, size, alignment, Clock::now()});
    kept_bytes_ += static_cast<size_t>(size);
    while (kept_bytes_ > kColumnPoolCacheBytes) drop_oldest();
  }

  void ReleaseUnused() override {
    {
      // The kept blocks go back first, so that the base pool can release their memory too.
      std::lock_guard lock(mutex_);
      while (!kept_.empty()) drop_oldest();
    }
    base_->ReleaseUnused();
  }

  int64_t bytes_allocated() const override { return bytes_.load(std::memory_order_relaxed); }
  int64_t max_memory() const override { return max_bytes_.load(std::memory_order_relaxed); }
  int64_t total_bytes_allocated() const override {
    return total_bytes_.load(std::memory_order_relaxed);
  }
  int64_t num_allocations() const override {
    return allocations_.load(std::memory_order_relaxed);
  }
  std::string backend_name() const override { return base_->backend_name(); }

 private:
  struct Block {
    uint8_t* data;
    int64_t size;
    int64_t alignment;
    Clock::time_point freed;
  };

  void count_allocation(int64_t size) {
    // fetch_add returns the value before the addition, so the size is added once more to get the
    // new total.
    const int64_t now = bytes_.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = max_bytes_.load(std::memory_order_relaxed);
    // A failed exchange reloads the peak, so the loop ends once this total is stored or another
    // thread has recorded one at least as high.
    while (now > peak && !max_bytes_.compare_exchange_weak(peak, now)) {
    }
    total_bytes_.fetch_add(size, std::memory_order_relaxed);
    allocations_.fetch_add(1, std::memory_order_relaxed);
  }

  // Both under the lock.
  void drop_oldest() {
    // Copied, because pop_front destroys the element.
    const Block block = kept_.front();
    kept_.pop_front();
    kept_bytes_ -= static_cast<size_t>(block.size);
    base_->Free(block.data, block.size, block.alignment);
  }
  // Blocks are queued in the order they were freed, so the first one young enough ends the scan.
  void drop_idle(Clock::time_point now) {
    while (!kept_.empty() && now - kept_.front().freed > kIdleLimit) drop_oldest();
  }

  arrow::MemoryPool* const base_;
  std::mutex mutex_;
  std::deque<Block> kept_;  // oldest first
  // The sum of the sizes in kept_; both change together under the mutex.
  size_t kept_bytes_ = 0;
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> max_bytes_{0};
  std::atomic<int64_t> total_bytes_{0};
  std::atomic<int64_t> allocations_{0};
};

}  // namespace

arrow::MemoryPool* column_pool() {
  // Never destroyed: buffers may outlive static destruction (Python releases arrays late).
  static ColumnPool* const pool = new ColumnPool(arrow::default_memory_pool());
  return pool;
}

}  // namespace kx_common
