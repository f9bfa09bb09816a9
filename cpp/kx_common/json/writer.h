#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kx_common::json {

// Appends JSON text to a string, compact (no whitespace at all) or pretty (one entry per line,
// two spaces of indentation per level, "key": value, empty containers as {} and [], no line
// break at the end). Separators are written automatically:
//
//   Writer w(out, Writer::Layout::Pretty);
//   w.begin_object();
//   w.key("start"); w.number(int64_t{0});
//   w.key("end"); w.number(int64_t{1});
//   w.end_object();
//
// A pretty writer may start at a nesting level, for text that is placed inside an enclosing
// document: level 1 indents the top object's entries by four spaces and its closing brace by two.
class Writer {
 public:
  enum class Layout : uint8_t { Compact, Pretty };

  explicit Writer(std::string& out, Layout layout = Layout::Compact, int level = 0)
      : out_(out), pretty_(layout == Layout::Pretty), level_(level) {}

  void null();
  void boolean(bool value);
  void number(int64_t value);
  void number(uint64_t value);
  // The shortest text that reads back; non-finite values as null.
  void number(double value);
  template <class Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
  void number(Int value) {
    if constexpr (std::is_signed_v<Int>) {
      number(static_cast<int64_t>(value));
    } else {
      number(static_cast<uint64_t>(value));
    }
  }
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  bool pretty() const { return pretty_; }
  std::string& out() { return out_; }

 private:
  void before_value();
  void new_line(size_t level);

  std::string& out_;
  bool pretty_;
  int level_;
  bool after_key_ = false;
  std::vector<uint8_t> has_entries_;  // one flag per open container
};

// Escapes text as a JSON string: \" \\ \b \f \n \r \t, other control characters as \u00XX,
// everything else (slash, DEL, non-ASCII) unchanged.
void append_quoted(std::string& out, std::string_view text);

}  // namespace kx_common::json
