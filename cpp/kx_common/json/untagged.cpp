#include "kx_common/json/enum.h"

namespace kx_common::json {

bool read_number_or_name(Reader& reader, NumberOrName& out, std::string_view type_name) {
  switch (reader.peek()) {
    case Reader::Next::Number:
      out.is_name = false;
      return reader.read_number(out.number, type_name);
    case Reader::Next::String:
      out.is_name = true;
      return reader.read_string(out.name);
    default: {
      // Read whole first, so that a malformed value fails with its own message.
      std::string_view raw;
      if (!reader.capture_value(raw)) return false;
      return reader.fail_untagged(type_name);
    }
  }
}

}  // namespace kx_common::json
