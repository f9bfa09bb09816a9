#include "kx_expr/model/dyn_value.h"

#include <string_view>

#include "kx_common/json/reader.h"

namespace kx_expr {

namespace json = kx_common::json;

namespace {

// Reads a number or a name whole; anything else is read whole too (so that a malformed value
// fails with its own message) and refused as matching neither alternative. `to_number` takes
// the numbers the setting accepts.
template <class Number, class ToNumber>
bool read_dyn_value(json::Reader& reader, std::string_view type_name, DynValue<Number>& out,
                    ToNumber to_number) {
  switch (reader.peek()) {
    case json::Reader::Next::Number: {
      json::Number number;
      Number value{};
      if (!reader.read_number(number, type_name)) return false;
      if (!to_number(number, value)) return reader.fail_untagged(type_name);
      out = DynValue<Number>::fixed(value);
      return true;
    }
    case json::Reader::Next::String: {
      std::string name;
      if (!reader.read_string(name)) return false;
      out = DynValue<Number>::named(std::move(name));
      return true;
    }
    default: {
      std::string_view raw;
      if (!reader.capture_value(raw)) return false;
      return reader.fail_untagged(type_name);
    }
  }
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
