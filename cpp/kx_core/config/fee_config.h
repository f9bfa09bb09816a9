#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kx_common/json/enum.h"
#include "kx_common/json/record.h"

namespace kx_core {

namespace json = kx_common::json;

// The fee class of a fill.
enum class FillType : uint8_t { Maker, Taker };
inline constexpr auto json_enum(json::Tag<FillType>) {
  return json::enumeration("FillType", json::unit_variant("Maker"), json::unit_variant("Taker"));
}

// The fee schedule of one venue. A fill pays max(rate / 10000 x |quantity| x price, min_fee).
struct VenueFees {
  double maker_fee_bps = 0.0;
  double taker_fee_bps = 0.0;
  // The data column of funding rates; none charges no funding.
  std::optional<std::string> funding_rate_column;
  double borrow_rate_annual_bps = 0.0;
  double min_fee = 0.0;
  FillType default_fill_type = FillType::Taker;

  bool operator==(const VenueFees&) const = default;
};
inline auto json_record(json::Tag<VenueFees>) {
  using V = VenueFees;
  return json::record<V>(
      "VenueFees", json::field("maker_fee_bps", &V::maker_fee_bps),
      json::field("taker_fee_bps", &V::taker_fee_bps),
      json::field("funding_rate_column", &V::funding_rate_column),
      json::field("borrow_rate_annual_bps", &V::borrow_rate_annual_bps),
      json::field("min_fee", &V::min_fee),
      json::with_default("default_fill_type", &V::default_fill_type, FillType::Taker)
          .omit_when_default());
}

// The fees of a run: the default schedule, whose keys stand at the top level of the JSON object,
// schedules by venue name, and the venue of each symbol id. Ordered maps, so that written text
// lists the entries in ascending key order.
struct FeeConfig {
  VenueFees default_fees;
  std::map<std::string, VenueFees> per_venue;
  std::map<uint32_t, std::string> symbol_venue;

  // The schedule of the symbol's venue when both the symbol and its venue are known, else the
  // default schedule.
  const VenueFees& fees_for(uint32_t symbol_id) const;

  bool operator==(const FeeConfig&) const = default;
};
inline auto json_record(json::Tag<FeeConfig>) {
  using F = FeeConfig;
  return json::record<F>(
      "FeeConfig", json::flatten(&F::default_fees),
      json::with_default("per_venue", &F::per_venue, decltype(F::per_venue){}).omit_when_empty(),
      json::with_default("symbol_venue", &F::symbol_venue, decltype(F::symbol_venue){})
          .omit_when_empty());
}

}  // namespace kx_core
