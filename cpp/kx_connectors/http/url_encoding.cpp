/*
 * Builds the text parts of request URLs: form-encoded queries, single path segments and joined
 * addresses. Both encoders pass their own set of harmless bytes through and hand the rest to one
 * percent-escaping helper. Only the path segment can fail.
 */
#include "kx_connectors/http/url_encoding.h"

namespace kx_connectors::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

// Takes an unsigned byte because a negative char would index outside kHex. The high half comes
// first: '/' is 0x2F, so kHex[2] and kHex[15] give "%2F".
void append_percent(std::string& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// RFC 3986 pchar without pct-encoded: unreserved, sub-delims, ':' and '@'.
bool is_segment_byte(unsigned char byte) {
  if (is_alnum(byte)) return true;
  switch (byte) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

void append_form_encoded(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_alnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      append_percent(out, byte);
    }
  }
}

std::string form_encode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // After one pair the text holds at least "=", so this test finds the first pair even when its
    // key and value are empty.
    if (!out.empty()) out += '&';
    append_form_encoded(out, key);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

kx_common::Result<std::string> path_segment(std::string_view venue, std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    std::string message(venue);
    message += " request refused: invalid path segment '";
    message += text;
    message += '\'';
    return kx_common::DataError::data(std::move(message));
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // '%' is not a segment byte, so text that is already escaped is escaped again: "%2F" becomes
    // "%252F".
    const auto byte = static_cast<unsigned char>(c);
    if (is_segment_byte(byte)) {
      out += c;
    } else {
      append_percent(out, byte);
    }
  }
  return out;
}

// No slash is inserted, so the path must bring its own: "x/" and "v1" join to "xv1".
std::string join_url(std::string_view base_url, std::string_view path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

}  // namespace kx_connectors::http
