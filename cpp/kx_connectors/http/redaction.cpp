#include "kx_connectors/http/redaction.h"

#include <algorithm>

#include "kx_connectors/http/url_encoding.h"

namespace kx_connectors::http {

Redactor::Redactor(std::string_view secret) {
  if (secret.empty()) return;
  std::string user_and_colon(secret);
  user_and_colon += ':';
  std::string encoded;
  append_form_encoded(encoded, secret);
  for (std::string form : {std::string(secret), encoded, base64(user_and_colon)}) {
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) {
      forms_.push_back(std::move(form));
    }
  }
  std::sort(forms_.begin(), forms_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redactor::apply(std::string text) const {
  for (const std::string& form : forms_) {
    size_t at = 0;
    while ((at = text.find(form, at)) != std::string::npos) {
      text.replace(at, form.size(), kRedacted);
      at += kRedacted.size();
    }
  }
  return text;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const uint32_t chunk = (static_cast<uint8_t>(bytes[index]) << 16) |
                           (static_cast<uint8_t>(bytes[index + 1]) << 8) |
                           static_cast<uint8_t>(bytes[index + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += kAlphabet[(chunk >> 6) & 63];
    out += kAlphabet[chunk & 63];
  }
  const size_t rest = bytes.size() - index;
  if (rest > 0) {
    uint32_t chunk = static_cast<uint8_t>(bytes[index]) << 16;
    if (rest == 2) chunk |= static_cast<uint8_t>(bytes[index + 1]) << 8;
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += rest == 2 ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kx_connectors::http
