#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx_connectors::http {

// Replaced for a secret wherever it would appear.
inline constexpr std::string_view kRedacted = "***";

// The texts by which one API key could surface in a server's answer or a client error: the key
// itself, its form encoding, and the basic-authentication credentials built from it.
class Redactor {
 public:
  Redactor() = default;
  explicit Redactor(std::string_view secret);

  // The text with every occurrence of each form replaced by "***".
  std::string apply(std::string text) const;

 private:
  std::vector<std::string> forms_;  // longest first
};

// RFC 4648 base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace kx_connectors::http
