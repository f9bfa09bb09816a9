#include "kx_expr/model/dyn_value.h"

#include <string_view>

#include "kx_common/json/enum.h"
#include "kx_common/json/reader.h"

namespace kx_expr {

namespace json = kx_common::json;

namespace {

// A number the setting accepts (`to_number`), or a name; anything else is refused as matching
// neither alternative.
template <class Number, class ToNumber>
bool read_dyn_value(json::Reader& reader, std::string_view type_name, DynValue<Number>& out,
                    ToNumber to_number) {
  json::NumberOrName read;
  if (!json::read_number_or_name(reader, read, type_name)) return false;
  if (read.is_name) {
    out = DynValue<Number>::named(std::string(read.name));
    return true;
  }
  Number value{};
  if (!to_number(read.number, value)) return reader.fail_untagged(type_name);
  out = DynValue<Number>::fixed(value);
  return true;
}

}  // namespace

bool json_read(json::Reader& reader, DynPeriod& out) {
  constexpr std::string_view kTypeName = "DynPeriod";
  if (reader.peek() == json::Reader::Next::Number) {
    // A count is written without a sign. The reader takes -0 for the integer 0, so the sign is
    // looked for in the text itself.
    std::string_view raw;
    if (!reader.capture_value(raw)) return false;
    json::Number number;
    const bool read = reader.read_held(
        raw, [&](json::Reader& held) { return held.read_number(number, kTypeName); });
    if (!read) return false;
    if (raw.front() == '-' || number.kind != json::Number::Kind::Unsigned) {
      return reader.fail_untagged(kTypeName);
    }
    out = DynPeriod::fixed(number.u);
    return true;
  }
  // Names, and values of any other kind (refused once read whole).
  return read_dyn_value(reader, kTypeName, out,
                        [](const json::Number&, uint64_t&) { return false; });
}

bool json_read(json::Reader& reader, DynFloat& out) {
  return read_dyn_value(reader, "DynFloat", out, [](const json::Number& number, double& value) {
    value = number.as_f64();
    return true;
  });
}

}  // namespace kx_expr
