/*
 * Appends the building blocks of canonical text (numbers, bracketed lists, records) to a string
 * the caller owns.
 */
#include "kx_expr/compiler/rendering.h"

#include <charconv>

#include "kx_common/text.h"

namespace kx_expr::rendering {

void append_index(std::string& out, uint64_t index) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run out
  // of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  out.append(digits, end);
}

void append_index_list(std::string& out, std::span<const uint64_t> indices) {
  append_list(out, indices, append_index);
}

void append_text_list(std::string& out, const std::vector<std::string>& texts) {
  append_list(out, texts, [](std::string& sink, const std::string& text) {
    kx_common::append_debug_quoted(sink, text);
  });
}

Record::Record(std::string& out, std::string_view name) : out_(out) {
  out_ += name;
  out_ += " { ";
}

std::string& Record::field(std::string_view name) {
  // Only later fields get a separator, so the order of calls is the printed order.
  if (!first_) out_ += ", ";
  first_ = false;
  out_ += name;
  out_ += ": ";
  return out_;
}

void Record::close() { out_ += " }"; }

}  // namespace kx_expr::rendering
