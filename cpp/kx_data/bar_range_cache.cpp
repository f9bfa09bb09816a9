#include "kx_data/bar_range_cache.h"

#include <arrow/api.h>

#include <mutex>

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

size_t BarCacheKeyHash::operator()(const BarCacheKey& key) const {
  size_t hash = std::hash<uint64_t>()(key.symbol_id);
  const auto mix = [&hash](size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6); };
  mix(std::hash<int64_t>()(key.start));
  mix(std::hash<int64_t>()(key.end));
  mix(key.version ? std::hash<std::string>()(*key.version) : 0x5bd1e995);
  return hash;
}

uint64_t BarRangeCache::generation_locked(SymbolId symbol_id) const {
  const auto found = generations_.find(symbol_id);
  return found == generations_.end() ? 0 : found->second;
}

Result<BarRangeCache::Lookup> BarRangeCache::lookup(const BarCacheKey& key, const Cut& cut) const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return DataError::data(poisoned_message_);
  Lookup result;
  result.generation = generation_locked(key.symbol_id);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    result.hit = Hit::Exact;
    result.batch = found->second;
    return result;
  }
  for (const auto& [entry, batch] : entries_) {
    if (entry.symbol_id != key.symbol_id || entry.version != key.version ||
        entry.start > key.start || entry.end < key.end) {
      continue;
    }
    KX_ASSIGN_OR_RETURN(result.batch, cut(batch));
    result.hit = Hit::Covering;
    result.superset_rows = batch->num_rows();
    return result;
  }
  return result;
}

Status BarRangeCache::insert(BarCacheKey key, BatchPtr batch, uint64_t generation) const {
  std::unique_lock lock(mutex_);
  if (poisoned_) return DataError::data(poisoned_message_);
  if (generation_locked(key.symbol_id) != generation) return kx_common::ok_status();
  try {
    entries_.insert_or_assign(std::move(key), std::move(batch));
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return kx_common::ok_status();
}

Status BarRangeCache::fill(const std::function<Status(const Insert&)>& fill) const {
  std::unique_lock lock(mutex_);
  if (poisoned_) return DataError::data(poisoned_message_);
  const Insert insert = [this](BarCacheKey key, BatchPtr batch) {
    entries_.insert_or_assign(std::move(key), std::move(batch));
  };
  try {
    return fill(insert);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void BarRangeCache::invalidate(SymbolId symbol_id) const {
  std::unique_lock lock(mutex_);
  if (poisoned_) return;
  try {
    ++generations_[symbol_id];
    std::erase_if(entries_, [symbol_id](const auto& entry) {
      return entry.first.symbol_id == symbol_id;
    });
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

Result<uint64_t> BarRangeCache::generation(SymbolId symbol_id) const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return DataError::data(poisoned_message_);
  return generation_locked(symbol_id);
}

size_t BarRangeCache::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace kx_data
