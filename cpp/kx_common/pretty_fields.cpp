/*
 * Each field helper emits one key and then exactly one value through the caller's writer, so calls
 * belong between opening and closing an object, and members appear in call order.
 */
#include "kx_common/pretty_fields.h"

namespace kx_common {

void pretty_field_u64(json::Writer& writer, std::string_view key, uint64_t value) {
  writer.key(key);
  writer.number(value);
}

void pretty_field_str(json::Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

void pretty_field_str_list(json::Writer& writer, std::string_view key,
                           const std::vector<std::string>& values) {
  writer.key(key);
  writer.begin_array();
  for (const std::string& value : values) writer.string(value);
  writer.end_array();
}

void pretty_end_object(json::Writer& writer) { writer.end_object(); }

}  // namespace kx_common
