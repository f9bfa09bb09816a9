#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx_connectors::http {

// Replaced for a secret wherever it would appear.
inline constexpr std::string_view kRedacted = "***";

// Finds one API key in every form in which the client sends it or a server may echo it: the
// key itself; each of its characters percent-encoded or not, in either case of hex digit, a
// blank also as "+"; each character escaped as JSON (\/, \u00e9, surrogate pairs) or as an
// HTML character reference; and the base64 of the key and of the basic-authentication
// credentials "key:", standard or URL-safe, with or without padding. The per-character forms
// mix freely within one occurrence.
class Redactor {
 public:
  Redactor() = default;
  explicit Redactor(std::string_view secret);

  // The text with every occurrence replaced by "***".
  std::string apply(std::string_view text) const;
  // apply() of the text up to `limit`: an occurrence that begins before `limit` is replaced
  // whole, also where it runs past it; `consumed` is where the scan stopped (at least `limit`).
  std::string apply_prefix(std::string_view text, size_t limit, size_t& consumed) const;
  // The most bytes one occurrence can span in any form.
  size_t longest_form() const { return longest_; }

 private:
  struct Character {
    char32_t code_point;
    std::string utf8;
  };
  // The end of an occurrence that starts at `at`, or npos.
  size_t match(std::string_view text, size_t at) const;
  size_t match_characters(std::string_view text, size_t at, size_t index, size_t byte) const;

  std::vector<Character> characters_;
  std::vector<std::string> whole_forms_;  // base64 forms, longest first
  size_t longest_ = 0;
};

// RFC 4648 base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace kx_connectors::http
