#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx_expr::rendering {

// "[a, b, c]" with each item written by `append_item(out, item)`; "[]" when empty.
template <class Items, class AppendItem>
void append_list(std::string& out, const Items& items, AppendItem&& append_item) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_item(out, item);
  }
  out += ']';
}

// The text that `append(out, value)` writes.
template <class Value, class Append>
std::string to_text(const Value& value, Append&& append) {
  std::string out;
  append(out, value);
  return out;
}

// Decimal digits.
void append_index(std::string& out, uint64_t index);
// "[0, 4]".
void append_index_list(std::string& out, std::span<const uint64_t> indices);
// "[\"a\", \"b\"]", each text quoted with escapes.
void append_text_list(std::string& out, const std::vector<std::string>& texts);

// Writes `Name { field: value, other: value }`: the opening on construction, each field name
// through field(), the closing through close().
class Record {
 public:
  Record(std::string& out, std::string_view name);
  // Writes the separator and "name: "; the caller then appends the value.
  std::string& field(std::string_view name);
  void close();

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace kx_expr::rendering
