/*
 * Converts metadata values and symbol id lists to JSON text and back. Writers append to a local
 * string, while parse_symbols_json drives one Reader element by element and turns its error into a
 * DataError.
 */
#include "kx_data/json_columns.h"

namespace kx_data {

namespace json = kx_common::json;

std::string compact_json_text(const json::Value& value) {
  std::string text;
  json::Writer writer(text);
  json::write_value(writer, value);
  return text;
}

kx_common::Result<json::Value> parse_json_text(std::string_view text) {
  return json::parse_json_value(text);
}

std::string symbols_json_text(const std::vector<SymbolId>& symbols) {
  std::string text;
  json::Writer writer(text);
  writer.begin_array();
  for (SymbolId id : symbols) writer.number(id);
  writer.end_array();
  return text;
}

kx_common::Result<std::vector<SymbolId>> parse_symbols_json(std::string_view text) {
  std::vector<SymbolId> symbols;
  json::Reader reader(text);
  json::Seq seq;
  bool ok = reader.begin_array(seq, "a sequence");
  while (ok && reader.next_element(seq)) {
    // The slot is added before its value is read, so a failed read leaves a partial list, which
    // the error return discards.
    ok = reader.read_integer(symbols.emplace_back(), "u32");
  }
  ok = ok && !reader.failed() && reader.end_array(seq) && reader.finish();
  if (!ok) return json::to_data_error(reader.error());
  return symbols;
}

}  // namespace kx_data
