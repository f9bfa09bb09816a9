/*
 * Converts asset classes between the enum, its numeric code and its name through one table whose
 * index is the enum value, so the order of the names must match the enumerators.
 */
#include "kx_data/asset_class.h"

#include <array>
#include <string>

namespace kx_data {

namespace {
constexpr std::array<std::string_view, 9> kNames = {"CryptoSpot", "CryptoPerpetual", "CryptoFuture",
                                                    "Equity",     "EquityOption",    "Future",
                                                    "Forex",      "Index",           "Custom"};
}  // namespace

std::string_view asset_class_name(AssetClass asset_class) {
  return kNames[static_cast<size_t>(asset_class)];
}

uint8_t asset_class_code(AssetClass asset_class) { return static_cast<uint8_t>(asset_class); }

kx_common::Result<AssetClass> parse_asset_class(std::string_view text) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<AssetClass>(i);
  }
  return kx_common::DataError::data("unknown asset class in metadata: '" + std::string(text) + "'");
}

std::optional<AssetClass> asset_class_from_code(uint64_t code) {
  // Compared at full 64-bit width before the narrowing cast, so code 256 gives nullopt instead of
  // wrapping to 0.
  if (code >= kNames.size()) return std::nullopt;
  return static_cast<AssetClass>(code);
}

}  // namespace kx_data
