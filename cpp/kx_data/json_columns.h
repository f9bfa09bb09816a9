#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kx_common/json/value.h"
#include "kx_common/result.h"
#include "kx_data/symbol_id.h"

namespace kx_data {

// The JSON texts of the metadata columns: compact (non-finite numbers as null), and read back
// with the reader's messages as DataError::Json.
std::string compact_json_text(const kx_common::json::Value& value);
kx_common::Result<kx_common::json::Value> parse_json_text(std::string_view text);

// [1,2] for the ids 1 and 2.
std::string symbols_json_text(const std::vector<SymbolId>& symbols);
// A JSON array of unsigned 32-bit ids.
kx_common::Result<std::vector<SymbolId>> parse_symbols_json(std::string_view text);

}  // namespace kx_data
