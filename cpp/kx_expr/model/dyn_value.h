#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kx_common::json {
class Reader;
}

namespace kx_expr {

// A setting inside an expression: a fixed number, or the name of a strategy parameter that
// resolution replaces by the parameter's value.
template <class Number>
class DynValue {
 public:
  DynValue() = default;                          // fixed zero
  DynValue(Number value) : value_(value) {}      // NOLINT: a number stands for its fixed form
  static DynValue fixed(Number value) { return DynValue(value); }
  static DynValue named(std::string name) {
    DynValue out;
    out.value_ = std::move(name);
    return out;
  }

  bool is_named() const { return value_.index() == 1; }
  // The fixed number (check is_named() first).
  Number value() const { return std::get<0>(value_); }
  // The parameter name (check is_named() first).
  const std::string& name() const { return std::get<1>(value_); }

  // Fixed floats compare bit for bit (NaN equals NaN, 0.0 differs from -0.0).
  bool operator==(const DynValue& other) const {
    if constexpr (std::is_floating_point_v<Number>) {
      if (!is_named() && !other.is_named()) {
        return std::bit_cast<uint64_t>(value()) == std::bit_cast<uint64_t>(other.value());
      }
    }
    return value_ == other.value_;
  }

 private:
  std::variant<Number, std::string> value_{Number{}};
};

// A count (a window length, a number of bars).
using DynPeriod = DynValue<uint64_t>;
// A real-valued factor.
using DynFloat = DynValue<double>;

// Untagged JSON forms: a number, or a string naming a parameter. A period takes an integer from
// 0 to 2^64 - 1 written without sign, fraction or exponent; a factor takes any number. Anything
// else is read whole and refused with "data did not match any variant of untagged enum
// DynPeriod" (or DynFloat).
bool json_read(kx_common::json::Reader& reader, DynPeriod& out);
bool json_read(kx_common::json::Reader& reader, DynFloat& out);

}  // namespace kx_expr
