/*
 * Turns the text arguments of an ingest into typed values, or into data errors that quote the
 * rejected text. Timestamps are delegated to the shared parser and only its errors are reworded;
 * intervals and asset classes are looked up in fixed tables.
 */
#include "kx_etl/argument_parsing.h"

#include <array>
#include <string>
#include <utility>

#include "kx_common/rfc3339.h"

namespace kx_etl {

using kx_common::BarInterval;
using kx_common::DataError;
using kx_common::Result;
using kx_data::AssetClass;

Result<int64_t> parse_timestamp_ns(std::string_view text) {
  auto parsed = kx_common::parse_rfc3339_timestamp(text);
  if (parsed.ok()) return parsed;
  const std::string quoted = "'" + std::string(text) + "'";
  const std::string& detail = parsed.error().detail();
  // The shared parser words its refusals for the store; these texts are the ingest's.
  const std::string malformed = "invalid RFC3339 timestamp " + quoted + ": ";
  // The shared wording is recognised by its prefix, and only the reason after it is kept: "invalid
  // RFC3339 timestamp 'x': reason" becomes "invalid timestamp 'x': reason".
  if (detail.starts_with(malformed)) {
    return DataError::data("invalid timestamp " + quoted + ": " + detail.substr(malformed.size()));
  }
  // Every other failure is reported as overflow, so a change to the shared parser's prefix would
  // send malformed text here as well.
  return DataError::data("timestamp overflow for " + quoted);
}

Result<BarInterval> parse_interval(std::string_view text) {
  // Names are compared as text, not by duration: "60m" is refused although it equals "1h". The
  // error below repeats the names by hand and must change with the table.
  static const std::array<std::pair<std::string_view, BarInterval>, 10> kIntervals = {{
      {"1s", BarInterval::seconds(1)},
      {"1m", BarInterval::minutes(1)},
      {"3m", BarInterval::minutes(3)},
      {"5m", BarInterval::minutes(5)},
      {"15m", BarInterval::minutes(15)},
      {"30m", BarInterval::minutes(30)},
      {"1h", BarInterval::hours(1)},
      {"2h", BarInterval::hours(2)},
      {"4h", BarInterval::hours(4)},
      {"1d", BarInterval::days(1)},
  }};
  for (const auto& [name, interval] : kIntervals) {
    if (name == text) return interval;
  }
  return DataError::data("unsupported interval '" + std::string(text) +
                         "'. Use: 1s, 1m, 3m, 5m, 15m, 30m, 1h, 2h, 4h, 1d");
}

Result<AssetClass> parse_asset_class(std::string_view text) {
  // Aliases share a class, as "fx" and "forex" do. CryptoFuture and Custom have no spelling here,
  // so they cannot be chosen through this function.
  static constexpr std::array<std::pair<std::string_view, AssetClass>, 11> kClasses = {{
      {"crypto_spot", AssetClass::CryptoSpot},
      {"crypto", AssetClass::CryptoSpot},
      {"crypto_perp", AssetClass::CryptoPerpetual},
      {"equity", AssetClass::Equity},
      {"option", AssetClass::EquityOption},
      {"options", AssetClass::EquityOption},
      {"future", AssetClass::Future},
      {"futures", AssetClass::Future},
      {"forex", AssetClass::Forex},
      {"fx", AssetClass::Forex},
      {"index", AssetClass::Index},
  }};
  for (const auto& [name, asset_class] : kClasses) {
    if (name == text) return asset_class;
  }
  return DataError::data("unknown asset class '" + std::string(text) +
                         "'. Use: crypto_spot, crypto_perp, equity, future, option, forex, index");
}

}  // namespace kx_etl
