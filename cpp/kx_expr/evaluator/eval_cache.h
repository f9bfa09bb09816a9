#pragma once

#include <arrow/array.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_common/result.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

// The key of a cached node result: the op and its one setting, and the identities of the input
// arrays (combined without regard to order).
struct EvalCacheKey {
  uint64_t op_hash = 0;
  uint64_t input_identity = 0;
  bool operator==(const EvalCacheKey&) const = default;
};

// SipHash-1-3 (keys zero) of the op index and the setting's 64 bits; the exclusive or of the
// input arrays' addresses.
EvalCacheKey make_eval_cache_key(uint64_t op_index, uint64_t setting, InputArrays inputs);

// Results of cached ops shared between the evaluations of a batch or a sweep. Probes take the
// read lock, inserts the write lock, and no lock is held while a kernel runs. An entry remembers
// its op, setting and input arrays (by weak reference), and a probe only hits when all of them
// match the live arrays it is given: a key can never answer for another input list, not even
// when a freed input's address is given to a new array. An insert that throws while the write
// lock is held marks the cache broken; from then on probes miss and inserts are skipped.
class EvalCache {
 public:
  EvalCache();
  EvalCache(const EvalCache&) = delete;
  EvalCache& operator=(const EvalCache&) = delete;

  // The cached result for exactly this op, setting and input list, or null.
  std::shared_ptr<arrow::Array> lookup(const EvalCacheKey& key, uint64_t op_index,
                                       uint64_t setting, InputArrays inputs) const;
  // Stores `result`, replacing an entry for the same op, setting and input list.
  void insert(const EvalCacheKey& key, uint64_t op_index, uint64_t setting, InputArrays inputs,
              std::shared_ptr<arrow::Array> result);

  // A column of `length` copies of a numeric, boolean, NaN or null literal, made by `make` the
  // first time and shared by every evaluation of the call after: a sweep's combinations lay
  // out the same constants again and again. Text literals, and a broken cache, always make.
  using LiteralMaker = std::function<kx_common::Result<std::shared_ptr<arrow::Array>>()>;
  kx_common::Result<std::shared_ptr<arrow::Array>> literal_column(
      const kx_common::LiteralValue& value, int64_t length, const LiteralMaker& make);

  bool broken() const;
  // Makes the next insert throw inside the write lock, as running out of memory there would.
  void fail_next_insert_for_testing();
  // Entries held (live or not yet pruned).
  size_t size() const;

 private:
  struct Entry {
    uint64_t op_index = 0;
    uint64_t setting = 0;
    std::vector<std::weak_ptr<arrow::Array>> inputs;
    std::shared_ptr<arrow::Array> result;

    bool matches(uint64_t op, uint64_t bits, InputArrays arrays) const;
    bool alive() const;
  };
  struct KeyHash {
    uint64_t seed0 = 0;
    uint64_t seed1 = 0;
    size_t operator()(const EvalCacheKey& key) const;
  };

  static KeyHash fresh_hash();
  void insert_locked(const EvalCacheKey& key, uint64_t op_index, uint64_t setting,
                     InputArrays inputs, std::shared_ptr<arrow::Array> result);
  void prune_locked();

  mutable std::shared_mutex mutex_;
  bool broken_ = false;
  std::atomic<bool> fail_next_insert_{false};
  size_t entry_count_ = 0;
  size_t prune_at_ = 0;
  std::unordered_map<EvalCacheKey, std::vector<Entry>, KeyHash> entries_;
  // By literal kind, value bits and length.
  std::map<std::tuple<int, uint64_t, int64_t>, std::shared_ptr<arrow::Array>> literals_;
};

// An empty cache, not broken, ready to be shared.
std::shared_ptr<EvalCache> new_eval_cache();

}  // namespace kx_expr
