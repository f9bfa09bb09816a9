/*
 * Gives symbol ids a readable form for messages, by plain decimal conversion.
 */
#include "kx_data/symbol_id.h"

namespace kx_data {

std::string symbol_id_debug(SymbolId id) { return "SymbolId(" + std::to_string(id) + ")"; }

}  // namespace kx_data
