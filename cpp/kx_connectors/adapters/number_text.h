#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors {

// Reads a price, size or rate the venue sends as text: the whole text, an optional sign, then
// digits with an optional fraction and exponent, or "inf", "infinity" or "nan" in any letter
// case; no blanks around it. Gives the empty view on success, otherwise the reason: "cannot
// parse float from empty string" or "invalid float literal". Magnitudes beyond the double range
// read as infinity, those below it as zero.
std::string_view parse_float_text(std::string_view text, double& out);

// DataError::Data "{lead}invalid {field} '{text}': {reason}" for a value that did not parse.
kx_common::DataError invalid_named_value(std::string_view lead, std::string_view field,
                                         std::string_view text, std::string_view reason);

// One named float text (parse_float_text), failing with invalid_named_value.
kx_common::Result<double> parse_named_float(std::string_view lead, std::string_view field,
                                            std::string_view text);

// One price-like member of a venue record: its field name in messages, its text, its target.
struct FloatMember {
  std::string_view field;
  const std::string& text;
  double& out;
};

// Parses the members of the record at `index` in the order given; the first that fails gives
// DataError::Data "{prefix} invalid {field} at index {index}: '{text}' ({reason})".
kx_common::Status parse_indexed_members(std::string_view prefix, size_t index,
                                        std::initializer_list<FloatMember> members);

}  // namespace kx_connectors
