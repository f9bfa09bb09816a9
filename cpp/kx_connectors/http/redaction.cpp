/*
 * Finds and masks one secret in text, whatever mix of encodings it appears in. The constructor
 * prepares two views of the secret: its characters with their bytes, and its base64 forms. The
 * scan goes left to right and asks at each position whether an occurrence starts there, trying the
 * base64 forms first and then a recursive match character by character. After construction the
 * members are only read. Base64 needs its own list because it packs bits across characters and so
 * cannot be matched one character at a time.
 */
#include "kx_connectors/http/redaction.h"

#include <algorithm>
#include <optional>

namespace kx_connectors::http {

namespace {

constexpr size_t kNone = std::string_view::npos;

// The value of `count` hex digits at `at`, either case.
std::optional<uint32_t> hex_value(std::string_view text, size_t at, size_t count) {
  // Digits cut off by the end of the text count as no match. Callers ask for at most four, so the
  // value fits 32 bits.
  if (at + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Length of a JSON escape of `code_point` at `at`, or 0.
size_t json_escape_length(std::string_view text, size_t at, char32_t code_point) {
  if (at + 1 >= text.size() || text[at] != '\\') return 0;
  const char kind = text[at + 1];
  static constexpr std::pair<char, char32_t> kShort[] = {
      {'/', U'/'}, {'"', U'"'}, {'\\', U'\\'}, {'b', U'\b'},
      {'f', U'\f'}, {'n', U'\n'}, {'r', U'\r'}, {'t', U'\t'}};
  for (const auto& [letter, value] : kShort) {
    // A short escape letter settles the answer at once; "u" is not in the table and goes on to the
    // hex form.
    if (kind == letter) return value == code_point ? 2 : 0;
  }
  if (kind != 'u') return 0;
  const std::optional<uint32_t> unit = hex_value(text, at + 2, 4);
  if (!unit) return 0;
  if (code_point <= 0xFFFF) return *unit == code_point ? 6 : 0;
  // Above U+FFFF the escape is a surrogate pair of 12 bytes. For U+1F600 the offset is 0xF600, so
  // the halves must be D83D (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
  const uint32_t offset = code_point - 0x10000;
  if (*unit != 0xD800 + (offset >> 10)) return 0;
  if (at + 7 >= text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return 0;
  const std::optional<uint32_t> low = hex_value(text, at + 8, 4);
  return low && *low == 0xDC00 + (offset & 0x3FF) ? 12 : 0;
}

// Length of an HTML character reference to `code_point` at `at` ("&#47;", "&#x2F;", "&amp;"),
// or 0.
size_t html_reference_length(std::string_view text, size_t at, char32_t code_point) {
  if (at >= text.size() || text[at] != '&') return 0;
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"&amp;", U'&'}, {"&lt;", U'<'}, {"&gt;", U'>'}, {"&quot;", U'"'}, {"&apos;", U'\''}};
  for (const auto& [name, value] : kNamed) {
    if (value == code_point && text.substr(at).starts_with(name)) return name.size();
  }
  if (at + 1 >= text.size() || text[at + 1] != '#') return 0;
  size_t index = at + 2;
  const bool hex = index < text.size() && (text[index] == 'x' || text[index] == 'X');
  if (hex) ++index;
  uint64_t value = 0;
  const size_t digits_start = index;
  // Ten digits at most keep the value below 2^40, so it cannot overflow. Leading zeros count
  // towards the ten.
  for (; index < text.size() && index - digits_start < 10; ++index) {
    const char c = text[index];
    if (hex) {
      const std::optional<uint32_t> digit = hex_value(text, index, 1);
      if (!digit) break;
      value = value * 16 + *digit;
    } else {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  if (index == digits_start || index >= text.size() || text[index] != ';') return 0;
  // The length includes the semicolon: "&#x2F;" gives 6 for a slash.
  return value == code_point ? index + 1 - at : 0;
}

// The code points of a UTF-8 text with the bytes of each; a byte that starts no valid sequence
// stands for itself.
std::vector<std::pair<char32_t, std::string>> split_utf8(std::string_view text) {
  std::vector<std::pair<char32_t, std::string>> out;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = at + length <= text.size();
    for (size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    const size_t taken = valid ? length : 1;
    out.emplace_back(valid ? value : lead, std::string(text.substr(at, taken)));
    at += taken;
  }
  return out;
}

std::string base64_with(std::string_view bytes, bool url_safe, bool padded) {
  std::string out = base64(bytes);
  if (url_safe) {
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
  }
  if (!padded) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

}  // namespace

Redactor::Redactor(std::string_view secret) {
  // With no characters stored, apply_prefix returns its text unchanged.
  if (secret.empty()) return;
  for (auto& [code_point, utf8] : split_utf8(secret)) {
    characters_.push_back(Character{code_point, std::move(utf8)});
  }
  const std::string credentials = std::string(secret) + ':';
  for (std::string_view bytes : {secret, std::string_view(credentials)}) {
    for (bool url_safe : {false, true}) {
      for (bool padded : {true, false}) {
        std::string form = base64_with(bytes, url_safe, padded);
        // Variants coincide when a form has no padding and no "+" or "/". The key "abc" gives
        // "YWJj" four times, kept once, and "abc:" gives "YWJjOg==" and "YWJjOg".
        if (std::find(whole_forms_.begin(), whole_forms_.end(), form) == whole_forms_.end()) {
          whole_forms_.push_back(std::move(form));
        }
      }
    }
  }
  // One form can be the prefix of another, and match takes the first that fits. Were "YWJj" tried
  // before "YWJjOg==", the tail "Og==" would stay in the output.
  std::sort(whole_forms_.begin(), whole_forms_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A character spans at most a surrogate pair of JSON escapes or an HTML reference with
  // leading zeros; its bytes at most three each, percent-encoded.
  for (const Character& character : characters_) {
    // The longest spellings matched are 12 bytes for a surrogate pair, 14 for "&#x", ten digits
    // and ";", and 12 for four percent-encoded bytes.
    longest_ += std::max<size_t>(16, 3 * character.utf8.size());
  }
  longest_ = std::max(longest_, whole_forms_.front().size());
}

// Matches the secret from byte `byte` of character `index` onwards and returns the end in the
// text, or kNone. Each spelling that fits is followed by a recursive call for the rest; if that
// fails, the next spelling is tried. Depth is bounded by the number of bytes in the secret.
size_t Redactor::match_characters(std::string_view text, size_t at, size_t index,
                                  size_t byte) const {
  if (index == characters_.size()) return at;
  const Character& character = characters_[index];
  // Escapes and references stand for a whole character, so they are tried only before any of its
  // bytes has been matched.
  if (byte == 0) {
    for (size_t length : {json_escape_length(text, at, character.code_point),
                          html_reference_length(text, at, character.code_point)}) {
      if (length == 0) continue;
      const size_t end = match_characters(text, at + length, index + 1, 0);
      if (end != kNone) return end;
    }
  }
  if (at >= text.size()) return kNone;
  const bool last = byte + 1 == character.utf8.size();
  const size_t next_index = last ? index + 1 : index;
  const size_t next_byte = last ? 0 : byte + 1;
  const char wanted = character.utf8[byte];
  const auto value = static_cast<unsigned char>(wanted);
  // A literal match may still fail further on. For a "%" in the secret and "%25" in the text, the
  // literal "%" is tried first, and if the rest does not follow, the encoded form below is tried.
  if (text[at] == wanted || (wanted == ' ' && text[at] == '+')) {
    const size_t end = match_characters(text, at + 1, next_index, next_byte);
    if (end != kNone) return end;
  }
  if (text[at] == '%') {
    const std::optional<uint32_t> encoded = hex_value(text, at + 1, 2);
    if (encoded && *encoded == value) return match_characters(text, at + 3, next_index, next_byte);
  }
  return kNone;
}

size_t Redactor::match(std::string_view text, size_t at) const {
  for (const std::string& form : whole_forms_) {
    if (text.substr(at).starts_with(form)) return at + form.size();
  }
  return match_characters(text, at, 0, 0);
}

std::string Redactor::apply_prefix(std::string_view text, size_t limit, size_t& consumed) const {
  limit = std::min(limit, text.size());
  if (characters_.empty()) {
    consumed = limit;
    return std::string(text.substr(0, limit));
  }
  std::string out;
  out.reserve(limit);
  size_t at = 0;
  while (at < limit) {
    // The match sees the whole text, not just the part before the limit. With a limit of 10 and a
    // 6-byte occurrence at 8, the scan stops at 14, and the caller must resume there to avoid
    // emitting the tail.
    const size_t end = match(text, at);
    if (end != kNone && end > at) {
      out += kRedacted;
      at = end;
    } else {
      out += text[at++];
    }
  }
  consumed = at;
  return out;
}

std::string Redactor::apply(std::string_view text) const {
  size_t consumed = 0;
  return apply_prefix(text, text.size(), consumed);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    // The casts to an unsigned byte matter: where char is signed, a byte from 0x80 up would
    // otherwise be sign-extended and overwrite the bits of its neighbours.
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
    // One leftover byte gives two letters and "==", two give three letters and "=". The missing
    // low bits are zero, so ":" becomes "Og==".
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
