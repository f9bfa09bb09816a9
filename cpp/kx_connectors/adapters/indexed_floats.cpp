/*
 * Several text members of one venue record are parsed through parse_float_text of the adapters
 * namespace, stopping at the first failure.
 */
#include "kx_connectors/adapters/indexed_floats.h"

#include "kx_connectors/adapters/float_text.h"

namespace kx_connectors::adapters {

kx_common::Status parse_indexed_members(std::string_view prefix, size_t index,
                                        std::initializer_list<FloatMember> members) {
  for (const FloatMember& member : members) {
    // Results go straight into the caller's targets: when the third member fails, the first two
    // are already written and the third keeps its old value.
    const std::string_view description = parse_float_text(member.text, member.out);
    if (!description.empty()) {
      return kx_common::DataError::data(std::string(prefix) + " invalid " +
                                        std::string(member.field) + " at index " +
                                        std::to_string(index) + ": '" + member.text + "' (" +
                                        std::string(description) + ")");
    }
  }
  return {};
}

}  // namespace kx_connectors::adapters
