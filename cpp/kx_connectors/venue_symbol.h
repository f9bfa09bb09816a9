#pragma once

#include <string>

#include "kx_data/asset_class.h"

namespace kx_connectors {

// One entry of a venue's symbol list.
struct VenueSymbol {
  std::string symbol;  // the venue's own symbol
  std::string base;
  std::string quote;
  std::string status;  // as the venue states it
  kx_data::AssetClass asset_class = kx_data::AssetClass::Custom;

  bool operator==(const VenueSymbol&) const = default;
};

}  // namespace kx_connectors
