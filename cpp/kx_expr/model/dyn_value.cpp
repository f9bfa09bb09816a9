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
  return read_dyn_value(reader, "DynPeriod", out, [](const json::Number& number, uint64_t& value) {
    if (number.kind != json::Number::Kind::Unsigned) return false;
    value = number.u;
    return true;
  });
}

bool json_read(json::Reader& reader, DynFloat& out) {
  return read_dyn_value(reader, "DynFloat", out, [](const json::Number& number, double& value) {
    value = number.as_f64();
    return true;
  });
}

}  // namespace kx_expr
