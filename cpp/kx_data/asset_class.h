#pragma once

#include <cstdint>
#include <string_view>

#include "kx_common/result.h"

namespace kx_data {

// Codes 0-8 in this order; the metadata database stores the variant name.
enum class AssetClass : uint8_t {
  CryptoSpot = 0,
  CryptoPerpetual = 1,
  CryptoFuture = 2,
  Equity = 3,
  EquityOption = 4,
  Future = 5,
  Forex = 6,
  Index = 7,
  Custom = 8,
};

std::string_view asset_class_name(AssetClass asset_class);
uint8_t asset_class_code(AssetClass asset_class);

// Exact, case-sensitive variant names; any other text fails with Data
// "unknown asset class in metadata: '<text>'".
kx_common::Result<AssetClass> parse_asset_class(std::string_view text);
// The variant of a code 0-8; nullopt otherwise.
std::optional<AssetClass> asset_class_from_code(uint64_t code);

}  // namespace kx_data
