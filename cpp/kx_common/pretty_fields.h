#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kx_common/json/codec.h"
#include "kx_common/json/writer.h"

namespace kx_common {

// Members of an object written in the pretty layout, for documents assembled from several
// records (a result text embedding a manifest and metrics). The writer places the newline, the
// two-space indentation and the comma after the previous member; each helper writes the key,
// ": " and the value. Open the object with writer.begin_object() and close it with
// pretty_end_object().

// Any value with a JSON codec, in the writer's layout (records nest pretty in a pretty writer).
template <class T>
void pretty_field(json::Writer& writer, std::string_view key, const T& value) {
  writer.key(key);
  json::write(writer, value);
}

void pretty_field_u64(json::Writer& writer, std::string_view key, uint64_t value);
void pretty_field_str(json::Writer& writer, std::string_view key, std::string_view value);
// One element per line; [] when empty.
void pretty_field_str_list(json::Writer& writer, std::string_view key,
                           const std::vector<std::string>& values);

// Closes the current object: a newline and the enclosing indentation before "}" when it had
// members, "{}" when it had none.
void pretty_end_object(json::Writer& writer);

}  // namespace kx_common
