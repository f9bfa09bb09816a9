/*
 * Compares literals, renders them as debug text and converts them to and from JSON. The kind
 * drives every operation: literal_kind_name supplies the tag for rendering and writing, and
 * literal_names maps a tag back to a kind when reading. In JSON, Null and NaN are written as bare
 * strings and the other kinds as an object with a single entry, so a change to the kinds has to
 * reach both name lists and each switch.
 */
#include "kx_common/literal_value.h"

#include <bit>
#include <limits>

#include "kx_common/json/names.h"
#include "kx_common/json/reader.h"
#include "kx_common/json/writer.h"
#include "kx_common/numbers.h"
#include "kx_common/text.h"

namespace kx_common {

// The NaN kind yields an actual NaN, not an empty optional; Null, Bool and Utf8 yield none.
// Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
std::optional<double> LiteralValue::as_number() const {
  switch (kind()) {
    case Kind::NaN: return std::numeric_limits<double>::quiet_NaN();
    case Kind::Int64: return static_cast<double>(as_int64());
    case Kind::Float64: return as_float64();
    case Kind::Null:
    case Kind::Bool:
    case Kind::Utf8: break;
  }
  return std::nullopt;
}

bool LiteralValue::operator==(const LiteralValue& other) const {
  // Kinds are never converted for comparison, so Int64 1 and Float64 1.0 are unequal.
  if (kind() != other.kind()) return false;
  if (kind() == Kind::Float64) {
    // Comparing bits makes 0.0 and -0.0 different and lets a NaN payload equal an identical one,
    // both the reverse of what == on doubles gives.
    return std::bit_cast<uint64_t>(as_float64()) == std::bit_cast<uint64_t>(other.as_float64());
  }
  return value_ == other.value_;
}

std::string_view literal_kind_name(LiteralValue::Kind kind) {
  switch (kind) {
    case LiteralValue::Kind::Null: return "Null";
    case LiteralValue::Kind::NaN: return "NaN";
    case LiteralValue::Kind::Bool: return "Bool";
    case LiteralValue::Kind::Int64: return "Int64";
    case LiteralValue::Kind::Float64: return "Float64";
    case LiteralValue::Kind::Utf8: return "Utf8";
  }
  return "";
}

// Appends without clearing out. The integer 42 gives Int64(42) and true gives Bool(true), while
// the kinds without payload give just their name.
void append_literal_rendering(std::string& out, const LiteralValue& value) {
  const LiteralValue::Kind kind = value.kind();
  out += literal_kind_name(kind);
  switch (kind) {
    case LiteralValue::Kind::Null:
    case LiteralValue::Kind::NaN: return;
    case LiteralValue::Kind::Bool: out += value.as_bool() ? "(true)" : "(false)"; return;
    case LiteralValue::Kind::Int64:
      out += '(';
      out += std::to_string(value.as_int64());
      out += ')';
      return;
    case LiteralValue::Kind::Float64:
      out += '(';
      append_f64_debug(out, value.as_float64());
      out += ')';
      return;
    case LiteralValue::Kind::Utf8:
      out += '(';
      append_debug_quoted(out, value.as_utf8());
      out += ')';
      return;
  }
}

std::string render_literal(const LiteralValue& value) {
  std::string out;
  append_literal_rendering(out, value);
  return out;
}

namespace {

const json::NameTable& literal_names() {
  // json_read casts a position in this table straight to Kind, so the order must match the
  // enumerators: position 3 has to be Int64.
  static const json::NameTable names{"Null", "NaN", "Bool", "Int64", "Float64", "Utf8"};
  return names;
}

}  // namespace

bool json_read(json::Reader& reader, LiteralValue& out) {
  size_t index = 0;
  bool keyed = false;
  // keyed tells the two accepted shapes apart: false for a bare string such as "Null", true for an
  // object such as {"Int64":42}.
  if (!reader.begin_variant(literal_names(), index, keyed)) return false;
  const auto kind = static_cast<LiteralValue::Kind>(index);
  if (!keyed) {
    // A bare name stands only for the two variants without payload.
    if (kind == LiteralValue::Kind::Null) {
      out = LiteralValue::null();
      return true;
    }
    if (kind == LiteralValue::Kind::NaN) {
      out = LiteralValue::nan();
      return true;
    }
    // Reached by a known name that lacks its payload, such as the bare string "Int64".
    return reader.fail("invalid type: unit variant, expected newtype variant");
  }
  switch (kind) {
    case LiteralValue::Kind::Null:
      // The object form {"Null":null} is accepted too, although json_write produces only the bare
      // string.
      if (!reader.read_null("unit")) return false;
      out = LiteralValue::null();
      break;
    case LiteralValue::Kind::NaN:
      if (!reader.read_null("unit")) return false;
      out = LiteralValue::nan();
      break;
    case LiteralValue::Kind::Bool: {
      bool value = false;
      if (!reader.read_bool(value)) return false;
      out = LiteralValue::boolean(value);
      break;
    }
    case LiteralValue::Kind::Int64: {
      int64_t value = 0;
      // Reads into a local first, so a payload that fails to parse leaves out unchanged.
      if (!reader.read_integer(value, "i64")) return false;
      out = LiteralValue::int64(value);
      break;
    }
    case LiteralValue::Kind::Float64: {
      double value = 0.0;
      if (!reader.read_f64(value)) return false;
      out = LiteralValue::float64(value);
      break;
    }
    case LiteralValue::Kind::Utf8: {
      std::string value;
      if (!reader.read_string(value)) return false;
      out = LiteralValue::utf8(std::move(value));
      break;
    }
  }
  // Closes the object opened for a keyed variant. out is already assigned here, so a false result
  // does not mean it kept its old value.
  return reader.end_variant();
}

void json_write(json::Writer& writer, const LiteralValue& value) {
  const LiteralValue::Kind kind = value.kind();
  // Has to return before begin_object, since these two kinds are written without braces.
  if (kind == LiteralValue::Kind::Null || kind == LiteralValue::Kind::NaN) {
    writer.string(literal_kind_name(kind));
    return;
  }
  writer.begin_object();
  writer.key(literal_kind_name(kind));
  switch (kind) {
    case LiteralValue::Kind::Bool: writer.boolean(value.as_bool()); break;
    case LiteralValue::Kind::Int64: writer.number(value.as_int64()); break;
    case LiteralValue::Kind::Float64: writer.number(value.as_float64()); break;
    case LiteralValue::Kind::Utf8: writer.string(value.as_utf8()); break;
    // Handled by the early return above; listed so that the switch names every kind.
    case LiteralValue::Kind::Null:
    case LiteralValue::Kind::NaN: break;
  }
  writer.end_object();
}

}  // namespace kx_common
