#pragma once

#include <variant>

#include "kx_common/json/enum.h"
#include "kx_common/json/record.h"

namespace kx_core {

namespace json = kx_common::json;

// Fill price x (1 +- bps / 10000).
struct FixedBps {
  double bps = 0.0;
  bool operator==(const FixedBps&) const = default;
};
inline auto json_record(json::Tag<FixedBps>) {
  return json::record<FixedBps>("FixedBps", json::field("bps", &FixedBps::bps));
}

// Fill price x (1 +- impact_coeff x (|quantity| / max(bar volume, 1)) ^ exponent).
struct VolumeImpact {
  double impact_coeff = 0.0;
  double exponent = 0.0;
  bool operator==(const VolumeImpact&) const = default;
};
inline auto json_record(json::Tag<VolumeImpact>) {
  return json::record<VolumeImpact>("VolumeImpact",
                                    json::field("impact_coeff", &VolumeImpact::impact_coeff),
                                    json::field("exponent", &VolumeImpact::exponent));
}

// Fill price +- spread_fraction x bar spread x 0.5.
struct SpreadBased {
  double spread_fraction = 0.0;
  bool operator==(const SpreadBased&) const = default;
};
inline auto json_record(json::Tag<SpreadBased>) {
  return json::record<SpreadBased>("SpreadBased",
                                   json::field("spread_fraction", &SpreadBased::spread_fraction));
}

// The slippage model of a run: how far each fill price moves against the trader.
struct SlippageConfig : std::variant<FixedBps, VolumeImpact, SpreadBased> {
  enum class Kind : uint8_t { FixedBps, VolumeImpact, SpreadBased };

  using variant::variant;
  SlippageConfig() = default;  // FixedBps of 0

  Kind kind() const { return static_cast<Kind>(index()); }
};
inline constexpr auto json_enum(json::Tag<SlippageConfig>) {
  return json::enumeration("SlippageConfig", json::struct_variant("FixedBps"),
                           json::struct_variant("VolumeImpact"),
                           json::struct_variant("SpreadBased"));
}

}  // namespace kx_core
