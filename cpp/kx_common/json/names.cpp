/*
 * Maps variant names to indices and words the error for a name that is not listed. Both
 * constructors end in build(), which composes the expected list once and, from kHashedFrom entries
 * on, fills a hash map; find() uses that map when it is filled and scans the entries otherwise.
 * Names are views, so their characters must outlive the table.
 */
#include "kx_common/json/names.h"

namespace kx_common::json {

namespace {
constexpr size_t kHashedFrom = 12;
}

NameTable::NameTable(std::vector<Entry> entries) : entries_(std::move(entries)) { build(); }

NameTable::NameTable(std::initializer_list<std::string_view> names) {
  size_t index = 0;
  for (std::string_view name : names) entries_.push_back({name, index++});
  build();
}

void NameTable::build() {
  const size_t count = entries_.size();
  if (count == 0) {
    expected_ = "there are no variants";
  } else if (count == 1) {
    expected_ = "expected `" + std::string(entries_[0].name) + "`";
  } else if (count == 2) {
    expected_ = "expected `" + std::string(entries_[0].name) + "` or `" +
                std::string(entries_[1].name) + "`";
  } else {
    expected_ = "expected one of ";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) expected_ += ", ";
      expected_ += '`';
      expected_ += entries_[i].name;
      expected_ += '`';
    }
  }
  if (count >= kHashedFrom) {
    // emplace keeps the first of two equal names, the same one the linear scan in find() would
    // return, so table size does not change the answer.
    for (const Entry& entry : entries_) index_.emplace(entry.name, entry.index);
  }
}

std::optional<size_t> NameTable::find(std::string_view name) const {
  if (!index_.empty()) {
    auto found = index_.find(name);
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  for (const Entry& entry : entries_) {
    if (entry.name == name) return entry.index;
  }
  return std::nullopt;
}

std::string NameTable::unknown_variant(std::string_view name) const {
  std::string out = "unknown variant `";
  out += name;
  out += "`, ";
  out += expected_;
  return out;
}

}  // namespace kx_common::json
