#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "kx_common/json/enum.h"

namespace kx_common {

// The length of one bar: a unit and an unsigned 32-bit count (0 included). Alternative i of the
// variant is unit i, which is also the variant's order in JSON: {"Minutes": 5}.
struct BarInterval : std::variant<uint32_t, uint32_t, uint32_t, uint32_t> {
  enum class Unit : uint8_t { Seconds, Minutes, Hours, Days };

  BarInterval() = default;  // Seconds(0)
  BarInterval(Unit unit, uint32_t count);
  static BarInterval seconds(uint32_t count) { return {Unit::Seconds, count}; }
  static BarInterval minutes(uint32_t count) { return {Unit::Minutes, count}; }
  static BarInterval hours(uint32_t count) { return {Unit::Hours, count}; }
  static BarInterval days(uint32_t count) { return {Unit::Days, count}; }

  Unit unit() const { return static_cast<Unit>(index()); }
  uint32_t count() const;
  // 1, 60, 3600 or 86400.
  uint32_t unit_seconds() const;
  // count x unit seconds x 1e9 computed in floating point, truncated, saturating at the largest
  // signed 64-bit value.
  int64_t nanoseconds() const;
  // The count and the unit letter, as in stored file names: "5m", "1s", "4h", "1d".
  std::string short_text() const;
  // The unit name and the count in parentheses: "Minutes(5)".
  std::string debug() const;

  bool operator==(const BarInterval& other) const {
    return unit() == other.unit() && count() == other.count();
  }
};

// "Seconds", "Minutes", "Hours", "Days".
std::string_view unit_name(BarInterval::Unit unit);

inline constexpr auto json_enum(json::Tag<BarInterval>) {
  return json::enumeration("BarInterval", json::newtype_variant("Seconds"),
                           json::newtype_variant("Minutes"), json::newtype_variant("Hours"),
                           json::newtype_variant("Days"));
}

}  // namespace kx_common
