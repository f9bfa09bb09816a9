#pragma once

#include <cstdint>
#include <string>

namespace kx_data {

// The id of an instrument, assigned in the metadata database; the `symbol_id` bar column.
using SymbolId = uint32_t;

// "SymbolId(7)": the form in which messages name a symbol id.
std::string symbol_id_debug(SymbolId id);

}  // namespace kx_data
