#include "kx_connectors/bitstamp/unicode_upper.h"

#include <arrow/api.h>
#include <arrow/compute/exec.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "kx_common/arrow_util.h"
#include "kx_data/store_support/compute_kernels.h"

namespace kx_connectors {

using kx_common::Result;

namespace {

// The unconditional one-to-many mappings of full uppercasing (SpecialCasing), sorted by their
// UTF-8 source; Arrow's kernel maps one code point to one code point and misses these.
constexpr std::pair<std::string_view, std::string_view> kExpanding[] = {
    {"\xC3\x9F", "\x53\x53"},  // U+00DF
    {"\xC5\x89", "\xCA\xBC\x4E"},  // U+0149
    {"\xC7\xB0", "\x4A\xCC\x8C"},  // U+01F0
    {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},  // U+0390
    {"\xCE\xB0", "\xCE\xA5\xCC\x88\xCC\x81"},  // U+03B0
    {"\xD6\x87", "\xD4\xB5\xD5\x92"},  // U+0587
    {"\xE1\xBA\x96", "\x48\xCC\xB1"},  // U+1E96
    {"\xE1\xBA\x97", "\x54\xCC\x88"},  // U+1E97
    {"\xE1\xBA\x98", "\x57\xCC\x8A"},  // U+1E98
    {"\xE1\xBA\x99", "\x59\xCC\x8A"},  // U+1E99
    {"\xE1\xBA\x9A", "\x41\xCA\xBE"},  // U+1E9A
    {"\xE1\xBD\x90", "\xCE\xA5\xCC\x93"},  // U+1F50
    {"\xE1\xBD\x92", "\xCE\xA5\xCC\x93\xCC\x80"},  // U+1F52
    {"\xE1\xBD\x94", "\xCE\xA5\xCC\x93\xCC\x81"},  // U+1F54
    {"\xE1\xBD\x96", "\xCE\xA5\xCC\x93\xCD\x82"},  // U+1F56
    {"\xE1\xBE\x80", "\xE1\xBC\x88\xCE\x99"},  // U+1F80
    {"\xE1\xBE\x81", "\xE1\xBC\x89\xCE\x99"},  // U+1F81
    {"\xE1\xBE\x82", "\xE1\xBC\x8A\xCE\x99"},  // U+1F82
    {"\xE1\xBE\x83", "\xE1\xBC\x8B\xCE\x99"},  // U+1F83
    {"\xE1\xBE\x84", "\xE1\xBC\x8C\xCE\x99"},  // U+1F84
    {"\xE1\xBE\x85", "\xE1\xBC\x8D\xCE\x99"},  // U+1F85
    {"\xE1\xBE\x86", "\xE1\xBC\x8E\xCE\x99"},  // U+1F86
    {"\xE1\xBE\x87", "\xE1\xBC\x8F\xCE\x99"},  // U+1F87
    {"\xE1\xBE\x88", "\xE1\xBC\x88\xCE\x99"},  // U+1F88
    {"\xE1\xBE\x89", "\xE1\xBC\x89\xCE\x99"},  // U+1F89
    {"\xE1\xBE\x8A", "\xE1\xBC\x8A\xCE\x99"},  // U+1F8A
    {"\xE1\xBE\x8B", "\xE1\xBC\x8B\xCE\x99"},  // U+1F8B
    {"\xE1\xBE\x8C", "\xE1\xBC\x8C\xCE\x99"},  // U+1F8C
    {"\xE1\xBE\x8D", "\xE1\xBC\x8D\xCE\x99"},  // U+1F8D
    {"\xE1\xBE\x8E", "\xE1\xBC\x8E\xCE\x99"},  // U+1F8E
    {"\xE1\xBE\x8F", "\xE1\xBC\x8F\xCE\x99"},  // U+1F8F
    {"\xE1\xBE\x90", "\xE1\xBC\xA8\xCE\x99"},  // U+1F90
    {"\xE1\xBE\x91", "\xE1\xBC\xA9\xCE\x99"},  // U+1F91
    {"\xE1\xBE\x92", "\xE1\xBC\xAA\xCE\x99"},  // U+1F92
    {"\xE1\xBE\x93", "\xE1\xBC\xAB\xCE\x99"},  // U+1F93
    {"\xE1\xBE\x94", "\xE1\xBC\xAC\xCE\x99"},  // U+1F94
    {"\xE1\xBE\x95", "\xE1\xBC\xAD\xCE\x99"},  // U+1F95
    {"\xE1\xBE\x96", "\xE1\xBC\xAE\xCE\x99"},  // U+1F96
    {"\xE1\xBE\x97", "\xE1\xBC\xAF\xCE\x99"},  // U+1F97
    {"\xE1\xBE\x98", "\xE1\xBC\xA8\xCE\x99"},  // U+1F98
    {"\xE1\xBE\x99", "\xE1\xBC\xA9\xCE\x99"},  // U+1F99
    {"\xE1\xBE\x9A", "\xE1\xBC\xAA\xCE\x99"},  // U+1F9A
    {"\xE1\xBE\x9B", "\xE1\xBC\xAB\xCE\x99"},  // U+1F9B
    {"\xE1\xBE\x9C", "\xE1\xBC\xAC\xCE\x99"},  // U+1F9C
    {"\xE1\xBE\x9D", "\xE1\xBC\xAD\xCE\x99"},  // U+1F9D
    {"\xE1\xBE\x9E", "\xE1\xBC\xAE\xCE\x99"},  // U+1F9E
    {"\xE1\xBE\x9F", "\xE1\xBC\xAF\xCE\x99"},  // U+1F9F
    {"\xE1\xBE\xA0", "\xE1\xBD\xA8\xCE\x99"},  // U+1FA0
    {"\xE1\xBE\xA1", "\xE1\xBD\xA9\xCE\x99"},  // U+1FA1
    {"\xE1\xBE\xA2", "\xE1\xBD\xAA\xCE\x99"},  // U+1FA2
    {"\xE1\xBE\xA3", "\xE1\xBD\xAB\xCE\x99"},  // U+1FA3
    {"\xE1\xBE\xA4", "\xE1\xBD\xAC\xCE\x99"},  // U+1FA4
    {"\xE1\xBE\xA5", "\xE1\xBD\xAD\xCE\x99"},  // U+1FA5
    {"\xE1\xBE\xA6", "\xE1\xBD\xAE\xCE\x99"},  // U+1FA6
    {"\xE1\xBE\xA7", "\xE1\xBD\xAF\xCE\x99"},  // U+1FA7
    {"\xE1\xBE\xA8", "\xE1\xBD\xA8\xCE\x99"},  // U+1FA8
    {"\xE1\xBE\xA9", "\xE1\xBD\xA9\xCE\x99"},  // U+1FA9
    {"\xE1\xBE\xAA", "\xE1\xBD\xAA\xCE\x99"},  // U+1FAA
    {"\xE1\xBE\xAB", "\xE1\xBD\xAB\xCE\x99"},  // U+1FAB
    {"\xE1\xBE\xAC", "\xE1\xBD\xAC\xCE\x99"},  // U+1FAC
    {"\xE1\xBE\xAD", "\xE1\xBD\xAD\xCE\x99"},  // U+1FAD
    {"\xE1\xBE\xAE", "\xE1\xBD\xAE\xCE\x99"},  // U+1FAE
    {"\xE1\xBE\xAF", "\xE1\xBD\xAF\xCE\x99"},  // U+1FAF
    {"\xE1\xBE\xB2", "\xE1\xBE\xBA\xCE\x99"},  // U+1FB2
    {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},  // U+1FB3
    {"\xE1\xBE\xB4", "\xCE\x86\xCE\x99"},  // U+1FB4
    {"\xE1\xBE\xB6", "\xCE\x91\xCD\x82"},  // U+1FB6
    {"\xE1\xBE\xB7", "\xCE\x91\xCD\x82\xCE\x99"},  // U+1FB7
    {"\xE1\xBE\xBC", "\xCE\x91\xCE\x99"},  // U+1FBC
    {"\xE1\xBF\x82", "\xE1\xBF\x8A\xCE\x99"},  // U+1FC2
    {"\xE1\xBF\x83", "\xCE\x97\xCE\x99"},  // U+1FC3
    {"\xE1\xBF\x84", "\xCE\x89\xCE\x99"},  // U+1FC4
    {"\xE1\xBF\x86", "\xCE\x97\xCD\x82"},  // U+1FC6
    {"\xE1\xBF\x87", "\xCE\x97\xCD\x82\xCE\x99"},  // U+1FC7
    {"\xE1\xBF\x8C", "\xCE\x97\xCE\x99"},  // U+1FCC
    {"\xE1\xBF\x92", "\xCE\x99\xCC\x88\xCC\x80"},  // U+1FD2
    {"\xE1\xBF\x93", "\xCE\x99\xCC\x88\xCC\x81"},  // U+1FD3
    {"\xE1\xBF\x96", "\xCE\x99\xCD\x82"},  // U+1FD6
    {"\xE1\xBF\x97", "\xCE\x99\xCC\x88\xCD\x82"},  // U+1FD7
    {"\xE1\xBF\xA2", "\xCE\xA5\xCC\x88\xCC\x80"},  // U+1FE2
    {"\xE1\xBF\xA3", "\xCE\xA5\xCC\x88\xCC\x81"},  // U+1FE3
    {"\xE1\xBF\xA4", "\xCE\xA1\xCC\x93"},  // U+1FE4
    {"\xE1\xBF\xA6", "\xCE\xA5\xCD\x82"},  // U+1FE6
    {"\xE1\xBF\xA7", "\xCE\xA5\xCC\x88\xCD\x82"},  // U+1FE7
    {"\xE1\xBF\xB2", "\xE1\xBF\xBA\xCE\x99"},  // U+1FF2
    {"\xE1\xBF\xB3", "\xCE\xA9\xCE\x99"},  // U+1FF3
    {"\xE1\xBF\xB4", "\xCE\x8F\xCE\x99"},  // U+1FF4
    {"\xE1\xBF\xB6", "\xCE\xA9\xCD\x82"},  // U+1FF6
    {"\xE1\xBF\xB7", "\xCE\xA9\xCD\x82\xCE\x99"},  // U+1FF7
    {"\xE1\xBF\xBC", "\xCE\xA9\xCE\x99"},  // U+1FFC
    {"\xEF\xAC\x80", "\x46\x46"},  // U+FB00
    {"\xEF\xAC\x81", "\x46\x49"},  // U+FB01
    {"\xEF\xAC\x82", "\x46\x4C"},  // U+FB02
    {"\xEF\xAC\x83", "\x46\x46\x49"},  // U+FB03
    {"\xEF\xAC\x84", "\x46\x46\x4C"},  // U+FB04
    {"\xEF\xAC\x85", "\x53\x54"},  // U+FB05
    {"\xEF\xAC\x86", "\x53\x54"},  // U+FB06
    {"\xEF\xAC\x93", "\xD5\x84\xD5\x86"},  // U+FB13
    {"\xEF\xAC\x94", "\xD5\x84\xD4\xB5"},  // U+FB14
    {"\xEF\xAC\x95", "\xD5\x84\xD4\xBB"},  // U+FB15
    {"\xEF\xAC\x96", "\xD5\x8E\xD5\x86"},  // U+FB16
    {"\xEF\xAC\x97", "\xD5\x84\xD4\xBD"},  // U+FB17
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

Result<std::string> unicode_uppercase(std::string_view text) {
  if (is_ascii(text)) {
    std::string raised(text);
    for (char& c : raised) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return raised;
  }
  std::string expanded;
  expanded.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = std::min(sequence_length(static_cast<unsigned char>(text[i])),
                                   text.size() - i);
    const std::string_view character = text.substr(i, length);
    const auto found = std::lower_bound(
        std::begin(kExpanding), std::end(kExpanding), character,
        [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (found != std::end(kExpanding) && found->first == character) {
      expanded += found->second;
    } else {
      expanded += character;
    }
    i += length;
  }
  KX_TRY(kx_data::ensure_compute_kernels());
  KX_ARROW_ASSIGN(arrow::Datum raised,
                  arrow::compute::CallFunction(
                      "utf8_upper", {arrow::Datum(std::make_shared<arrow::StringScalar>(
                                        std::move(expanded)))}));
  return std::string(static_cast<const arrow::StringScalar&>(*raised.scalar()).view());
}

}  // namespace kx_connectors
