/*
 * Finds a symbol's fee schedule by two lookups, id to venue and venue to schedule; the returned
 * reference points into the FeeConfig itself.
 */
#include "kx_core/config/fee_config.h"

namespace kx_core {

const VenueFees& FeeConfig::fees_for(uint32_t symbol_id) const {
  const auto venue = symbol_venue.find(symbol_id);
  if (venue == symbol_venue.end()) return default_fees;
  const auto fees = per_venue.find(venue->second);
  if (fees == per_venue.end()) return default_fees;
  return fees->second;
}

}  // namespace kx_core
