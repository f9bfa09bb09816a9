#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "kx_common/result.h"

namespace kx_connectors::adapters {

// One price-like text member of a venue record: its name in messages, its text, its target.
struct FloatMember {
  std::string_view field;
  const std::string& text;
  double& out;
};

// Parses the members of the record at `index` in the order given; the first that fails gives
// DataError::Data "{prefix} invalid {field} at index {index}: '{text}' ({description})".
kx_common::Status parse_indexed_members(std::string_view prefix, size_t index,
                                        std::initializer_list<FloatMember> members);

}  // namespace kx_connectors::adapters
