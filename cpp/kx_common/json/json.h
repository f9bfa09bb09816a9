#pragma once

// The JSON layer: every JSON text the engine reads or writes goes through it.
//
// Declare a record once, beside the type, and it gets its readers (from text, from a parsed
// Value, nested inside other records) and writers (compact, pretty):
//
//   struct FillModel {
//     double max_participation_rate = 0.0;
//     IntraBarPrice intra_bar_price = IntraBarPrice::SinglePoint;
//   };
//   inline auto json_record(json::Tag<FillModel>) {
//     return json::record<FillModel>(
//         "FillModel",                                             // "struct FillModel"
//         json::field("max_participation_rate", &FillModel::max_participation_rate),
//         json::with_default("intra_bar_price", &FillModel::intra_bar_price,
//                            IntraBarPrice::SinglePoint));
//   }
//
// Fields are listed in declaration order (key order of the writers, element order of the array
// form). field() is required, or optional for a std::optional member; with_default() takes a
// value or a function; flatten() embeds a record's keys. Modifiers: omit_when_default(),
// omit_when_empty(), omit_when_none(), omit_if(fn) for the writers; may_end_array_form() for an
// optional element that may be left off at the end of the array form; with_codec<C>() to read
// a member with another codec (UsizeCodec for "usize").
//
// Enums, declared the same way (variant i is enumerator i, or alternative i of a std::variant):
//
//   enum class FillType { Maker, Taker };
//   inline constexpr auto json_enum(json::Tag<FillType>) {
//     return json::enumeration("FillType", json::unit_variant("Maker"),
//                              json::unit_variant("Taker"));
//   }
//   using SlippageConfig = std::variant<FixedBps, VolumeImpact, SpreadBased>;  // records
//   inline constexpr auto json_enum(json::Tag<SlippageConfig>) {
//     return json::enumeration("SlippageConfig", json::struct_variant("FixedBps"),
//                              json::struct_variant("VolumeImpact"),
//                              json::struct_variant("SpreadBased"));
//   }
//
// Variants: unit_variant, newtype_variant (any value), tuple_variant (a std::pair or
// std::tuple alternative), struct_variant (a declared record); .alias("Other") adds an
// accepted name, .rename("json_name") sets the name used in JSON. tagged_enumeration(name,
// "type", ...) declares an enum internally tagged by "type". Types with a hand-written form
// (recursive trees, untagged number-or-name values) define json_read(Reader&, T&) and
// json_write(Writer&, const T&) next to the type; they build on Reader (begin_variant and
// end_variant with a NameTable for externally tagged names), read_tuple and read_record_as with
// their FormTexts ("tuple variant E::V", with_elements(...)), read_number_or_name, and json::read
// and json::write for the parts.
//
// Use:
//   Result<FillModel> model = json::parse<FillModel>(text);   // DataError::Json on failure
//   std::string compact = json::to_compact(*model);           // {"max_participation_rate":0.0,...}
//   std::string pretty = json::to_pretty(*model);
//   Result<SdeModelDef> def = json::from_value<SdeModelDef>(value);  // messages without position

#include <string>
#include <string_view>

#include "kx_common/json/codec.h"
#include "kx_common/json/enum.h"
#include "kx_common/json/error.h"
#include "kx_common/json/reader.h"
#include "kx_common/json/record.h"
#include "kx_common/json/value.h"
#include "kx_common/json/writer.h"
#include "kx_common/result.h"

namespace kx_common::json {

// The entry reader: one value of T, whitespace around it and nothing else. On failure `error`
// holds the reading error; `out` may hold part of what was read and must not be used.
template <class T>
bool parse_into(std::string_view text, T& out, Error& error) {
  Reader reader(text);
  if (json::read(reader, out) && reader.finish()) return true;
  error = reader.error();
  return false;
}

template <class T>
Result<T> parse(std::string_view text) {
  T out{};
  Error error;
  if (!parse_into(text, out, error)) return to_data_error(error);
  return out;
}

// Reads T from an already parsed value: the same rules, except that errors carry no position
// and surplus array elements read "invalid length N, expected fewer elements in array".
template <class T>
bool from_value_into(const Value& value, T& out, Error& error) {
  std::string text;
  Writer writer(text);
  write_value(writer, value);
  Reader reader(text, Reader::Origin::ParsedValue);
  if (json::read(reader, out)) return true;
  error = reader.error();
  return false;
}

template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  Error error;
  if (!from_value_into(value, out, error)) return to_data_error(error);
  return out;
}

template <class T>
void append_compact(std::string& out, const T& value) {
  Writer writer(out);
  json::write(writer, value);
}

template <class T>
std::string to_compact(const T& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

// Pretty text, starting at a nesting level (for text placed inside an enclosing document).
template <class T>
void append_pretty(std::string& out, const T& value, int level = 0) {
  Writer writer(out, Writer::Layout::Pretty, level);
  json::write(writer, value);
}

template <class T>
std::string to_pretty(const T& value, int level = 0) {
  std::string out;
  append_pretty(out, value, level);
  return out;
}

}  // namespace kx_common::json
