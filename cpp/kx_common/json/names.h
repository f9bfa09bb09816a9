#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx_common::json {

// The accepted names of an enum's variants (aliases included, in declaration order), each
// naming a variant by its index, and the "unknown variant" message listing them.
class NameTable {
 public:
  struct Entry {
    std::string_view name;
    size_t index;
  };

  NameTable() = default;
  explicit NameTable(std::vector<Entry> entries);
  // Each name its own variant: names[i] is variant i.
  NameTable(std::initializer_list<std::string_view> names);

  std::optional<size_t> find(std::string_view name) const;
  // "unknown variant `x`, expected `A`", "... expected `A` or `B`",
  // "... expected one of `A`, `B`, `C`".
  std::string unknown_variant(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void build();

  std::vector<Entry> entries_;
  std::string expected_;
  std::unordered_map<std::string_view, size_t> index_;  // only for long lists
};

}  // namespace kx_common::json
