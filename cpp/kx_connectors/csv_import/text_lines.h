#pragma once

#include <cstddef>
#include <string_view>

namespace kx_connectors::csv_import {

// The text without ASCII white space at either end.
inline std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The lines of a text, split at '\n', each without one '\r' before it; a final '\n' ends the
// last line rather than opening an empty one.
class LineRange {
 public:
  explicit LineRange(std::string_view text) : text_(text) {}

  class iterator {
   public:
    iterator(std::string_view rest, bool done) : rest_(rest), done_(done) { advance(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    bool operator!=(const iterator& other) const { return done_ != other.done_; }

   private:
    void advance() {
      if (rest_.empty()) {
        done_ = true;
        return;
      }
      const size_t newline = rest_.find('\n');
      line_ = rest_.substr(0, newline);
      rest_ = newline == std::string_view::npos ? std::string_view() : rest_.substr(newline + 1);
      if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    }

    std::string_view rest_;
    std::string_view line_;
    bool done_;
  };

  iterator begin() const { return iterator(text_, false); }
  iterator end() const { return iterator({}, true); }

 private:
  std::string_view text_;
};

}  // namespace kx_connectors::csv_import
