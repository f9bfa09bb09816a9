/*
 * Turns arbitrary bytes into valid UTF-8. Input that already passes the validity check is copied
 * or moved out whole; otherwise the text is rebuilt byte by byte, with U+FFFD standing in for what
 * cannot be decoded. The overload that takes an owned string falls back to the view overload, so
 * invalid input is checked twice.
 */
#include "kx_connectors/http/lossy_utf8.h"

#include "kx_common/json/utf8.h"

namespace kx_connectors::http {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (kx_common::json::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t index = 0;
  const size_t size = bytes.size();
  while (index < size) {
    const auto lead = static_cast<unsigned char>(bytes[index]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++index;
      continue;
    }
    // Sequence length and the range of the second byte (which excludes overlong forms,
    // surrogates and code points above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3, low = 0xA0;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (in(lead, 0xF1, 0xF3)) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF can begin no sequence, so each costs one
    // replacement.
    if (length == 0) {
      out += kReplacement;
      ++index;
      continue;
    }
    size_t taken = 1;
    while (taken < length && index + taken < size) {
      const auto next = static_cast<unsigned char>(bytes[index + taken]);
      const bool fits = taken == 1 ? in(next, low, high) : in(next, 0x80, 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(index, length));
    } else {
      out += kReplacement;
    }
    // Only the bytes that fitted are skipped, so the byte that broke the sequence is read again as
    // a lead: E2 82 41 gives one U+FFFD, then "A".
    index += taken;
  }
  return out;
}

std::string lossy_utf8(std::string&& bytes) {
  if (kx_common::json::is_valid_utf8(bytes)) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

}  // namespace kx_connectors::http
