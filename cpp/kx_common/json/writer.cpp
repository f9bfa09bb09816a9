/*
 * Appends JSON text to the caller's string and derives separators from a stack with one flag per
 * open container. Values pass through before_value, while key writes its own separator and sets
 * after_key_ so that its value adds none. key and the end methods use the top flag, so they need
 * an open container.
 */
#include "kx_common/json/writer.h"

#include "kx_common/json/number.h"

namespace kx_common::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // Unsigned, because a non-ASCII byte held in a signed char would be negative and look like a
    // control character.
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Copies the pending stretch of unescaped bytes in one piece, then restarts it after the
    // current byte.
    out.append(run, p);
    run = p + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(run, end);
  out += '"';
}

void Writer::new_line(size_t level) {
  out_ += '\n';
  out_.append(2 * level, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container, hence no comma or line break.
  if (has_entries_.empty()) return;
  if (has_entries_.back()) out_ += ',';
  has_entries_.back() = 1;
  if (pretty_) new_line(static_cast<size_t>(level_) + has_entries_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::number(int64_t value) {
  before_value();
  append_i64(out_, value);
}

void Writer::number(uint64_t value) {
  before_value();
  append_u64(out_, value);
}

void Writer::number(double value) {
  before_value();
  append_f64(out_, value);
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, which must mark the parent's flag, not this one.
  has_entries_.push_back(0);
}

void Writer::key(std::string_view name) {
  if (has_entries_.back()) out_ += ',';
  has_entries_.back() = 1;
  if (pretty_) new_line(static_cast<size_t>(level_) + has_entries_.size());
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  const bool had_entries = has_entries_.back();
  // Popped before the line break so that the brace lines up with the parent level: closing the
  // outermost object at level 0 indents by nothing.
  has_entries_.pop_back();
  if (pretty_ && had_entries) new_line(static_cast<size_t>(level_) + has_entries_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_entries_.push_back(0);
}

void Writer::end_array() {
  const bool had_entries = has_entries_.back();
  has_entries_.pop_back();
  if (pretty_ && had_entries) new_line(static_cast<size_t>(level_) + has_entries_.size());
  out_ += ']';
}

}  // namespace kx_common::json
