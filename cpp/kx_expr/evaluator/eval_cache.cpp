/*
 * Shares computed arrays between evaluations through two maps under one reader-writer lock: op
 * results and literal columns. For an op the caller builds a key, tries lookup, computes the array
 * itself on a miss and hands it to insert. The key only selects a bucket; Entry::matches decides a
 * hit. An insert may also sweep out entries whose inputs have died, and one that throws sets
 * broken_, after which callers compute for themselves.
 */
#include "kx_expr/evaluator/eval_cache.h"

#include <algorithm>
#include <array>
#include <bit>
#include <mutex>
#include <new>
#include <random>
#include <utility>

#include "kx_expr/evaluator/siphash.h"

namespace kx_expr {
namespace {

// Entries whose inputs died can never be hit again; once the map has doubled since the last
// sweep they are dropped, which keeps memory bounded by the live entries.
constexpr size_t kFirstPrune = 64;

uint64_t random_word(std::random_device& device) {
  return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device());
}

}  // namespace

// The exclusive or ignores order and cancels pairs: [a, b] and [b, a] share an identity, and [a,
// a] has identity 0 like an empty list. Such clashes only lengthen a bucket, since matches
// compares the lists position by position.
EvalCacheKey make_eval_cache_key(uint64_t op_index, uint64_t setting, InputArrays inputs) {
  uint64_t identity = 0;
  for (const auto& input : inputs) identity ^= reinterpret_cast<uintptr_t>(input.get());
  return EvalCacheKey{siphash13_words(op_index, setting), identity};
}

// The seeds must stay fixed while the map lives, or stored keys would no longer be found;
// fresh_hash draws them once per cache.
size_t EvalCache::KeyHash::operator()(const EvalCacheKey& key) const {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(key.op_hash >> (8 * i));
    bytes[8 + i] = static_cast<uint8_t>(key.input_identity >> (8 * i));
  }
  return static_cast<size_t>(siphash(bytes, seed0, seed1, 1, 3));
}

// Compares array pointers, not contents, so an equal copy of a column is a miss.
bool EvalCache::Entry::matches(uint64_t op, uint64_t bits, InputArrays arrays) const {
  if (op != op_index || bits != setting || arrays.size() != inputs.size()) return false;
  for (size_t i = 0; i < arrays.size(); ++i) {
    const std::shared_ptr<arrow::Array> held = inputs[i].lock();
    if (held == nullptr || held.get() != arrays[i].get()) return false;
  }
  return true;
}

bool EvalCache::Entry::alive() const {
  return std::none_of(inputs.begin(), inputs.end(),
                      [](const std::weak_ptr<arrow::Array>& input) { return input.expired(); });
}

EvalCache::KeyHash EvalCache::fresh_hash() {
  std::random_device device;
  return KeyHash{random_word(device), random_word(device)};
}

EvalCache::EvalCache() : prune_at_(kFirstPrune), entries_(0, fresh_hash()) {}

std::shared_ptr<arrow::Array> EvalCache::lookup(const EvalCacheKey& key, uint64_t op_index,
                                                uint64_t setting, InputArrays inputs) const {
  std::shared_lock lock(mutex_);
  if (broken_) return nullptr;
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  for (const Entry& entry : found->second) {
    // The pointer copied under the lock keeps the array alive even if the entry is replaced or
    // pruned right after.
    if (entry.matches(op_index, setting, inputs)) return entry.result;
  }
  return nullptr;
}

void EvalCache::insert(const EvalCacheKey& key, uint64_t op_index, uint64_t setting,
                       InputArrays inputs, std::shared_ptr<arrow::Array> result) {
  std::unique_lock lock(mutex_);
  if (broken_) return;
  try {
    // The exchange clears the flag as it reads it, so one request fails one insert. It is atomic
    // because the setter takes no lock.
    if (fail_next_insert_.exchange(false)) throw std::bad_alloc();
    insert_locked(key, op_index, setting, inputs, std::move(result));
  } catch (...) {
    // The map may be half-updated; never trust it again.
    broken_ = true;
  }
}

// The caller must hold the write lock. Two evaluations can miss on the same key and both compute;
// the second to arrive replaces the first result instead of adding a duplicate entry.
void EvalCache::insert_locked(const EvalCacheKey& key, uint64_t op_index, uint64_t setting,
                              InputArrays inputs, std::shared_ptr<arrow::Array> result) {
  std::vector<Entry>& bucket = entries_[key];
  for (Entry& held : bucket) {
    if (held.matches(op_index, setting, inputs)) {
      held.result = std::move(result);
      return;
    }
  }
  bucket.push_back(Entry{op_index, setting, {inputs.begin(), inputs.end()}, std::move(result)});
  ++entry_count_;
  // The sweep may erase or shift buckets, so `bucket` must not be used after it.
  if (entry_count_ >= prune_at_) prune_locked();
}

void EvalCache::prune_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::vector<Entry>& bucket = it->second;
    const auto dead = std::remove_if(bucket.begin(), bucket.end(),
                                     [](const Entry& entry) { return !entry.alive(); });
    entry_count_ -= static_cast<size_t>(bucket.end() - dead);
    bucket.erase(dead, bucket.end());
    it = bucket.empty() ? entries_.erase(it) : std::next(it);
  }
  // With 40 entries left alive the next sweep comes at 80; with 20 it comes at 64, the floor.
  // Doubling spreads the cost of a sweep over the inserts before it.
  prune_at_ = std::max(kFirstPrune, 2 * entry_count_);
}

void EvalCache::fail_next_insert_for_testing() { fail_next_insert_.store(true); }

kx_common::Result<std::shared_ptr<arrow::Array>> EvalCache::literal_column(
    const kx_common::LiteralValue& value, int64_t length, const LiteralMaker& make) {
  using Kind = kx_common::LiteralValue::Kind;
  uint64_t bits = 0;
  // Bits alone are ambiguous, as integer 1 and true both give 1, so the kind is part of the key
  // too. Null and NaN are told apart by kind alone.
  switch (value.kind()) {
    case Kind::Float64:
      bits = std::bit_cast<uint64_t>(value.as_float64());
      break;
    case Kind::Int64:
      bits = static_cast<uint64_t>(value.as_int64());
      break;
    case Kind::Bool:
      bits = value.as_bool() ? 1 : 0;
      break;
    case Kind::Null:
    case Kind::NaN:
      break;
    case Kind::Utf8:
      return make();
  }
  const std::tuple<int, uint64_t, int64_t> key{static_cast<int>(value.kind()), bits, length};
  {
    std::shared_lock lock(mutex_);
    if (broken_) return make();
    if (const auto found = literals_.find(key); found != literals_.end()) return found->second;
  }
  // No lock is held while `make` runs, so broken_ has to be read again afterwards: another thread
  // may have set it meanwhile.
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column, make());
  std::unique_lock lock(mutex_);
  if (broken_) return column;
  // A concurrent evaluation may have made it first; either column holds the same values.
  try {
    return literals_.try_emplace(key, column).first->second;
  } catch (const std::bad_alloc&) {
    broken_ = true;  // as a failed insert of a result does
    return column;
  }
}

bool EvalCache::broken() const {
  std::shared_lock lock(mutex_);
  return broken_;
}

size_t EvalCache::size() const {
  std::shared_lock lock(mutex_);
  return entry_count_;
}

std::shared_ptr<EvalCache> new_eval_cache() { return std::make_shared<EvalCache>(); }

}  // namespace kx_expr
