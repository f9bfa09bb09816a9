/*
 * Builds a tree of values from a Reader by recursive descent and walks such a tree to print it
 * through a Writer. read_value_sized picks a branch by the next token, and read_object calls back
 * into it for each member's value. A failure returns false through every level, and
 * parse_json_value then turns the error held by the reader into its result.
 */
#include "kx_common/json/value.h"

#include <unordered_map>

namespace kx_common::json {

bool read_value_sized(Reader& reader, Value& out, size_t member_hint);

namespace {

// Objects longer than this find a repeated key through a hash index instead of a scan.
constexpr size_t kIndexedFrom = 16;

// `member_hint` members are reserved up front: the objects of one array tend to share a shape.
bool read_object(Reader& reader, Value::Object& members, size_t member_hint) {
  Obj obj;
  if (!reader.begin_object(obj, "a map")) return false;
  members.reserve(member_hint);
  std::unordered_map<std::string, size_t> index;
  std::string_view key;
  while (reader.next_key(obj, key)) {
    // One past the last member means a new key; a match below lowers slot to the existing entry.
    // In {"a":1,"b":2,"a":3} the second "a" gets slot 0, so its 3 replaces the 1 and no member is
    // added.
    size_t slot = members.size();
    if (members.size() < kIndexedFrom) {
      for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == key) {
          slot = i;
          break;
        }
      }
    } else {
      // An empty index means not built yet. The 17th key finds 16 members, indexes slots 0 to 15,
      // and is itself added below with slot 16 if new; later keys reuse the index.
      if (index.empty()) {
        for (size_t i = 0; i < members.size(); ++i) index.emplace(members[i].key, i);
      }
      auto found = index.find(std::string(key));
      if (found != index.end()) slot = found->second;
    }
    if (slot == members.size()) {
      members.push_back({std::string(key), Value()});
      if (!index.empty()) index.emplace(members.back().key, slot);
    }
    if (!reader.colon()) return false;
    // The hint of 0 makes a nested object fall back to kFirstMembers. The reference stays valid
    // during the recursion because nested reads fill their own vectors, not this one.
    if (!read_value_sized(reader, members[slot].value, 0)) return false;
  }
  return reader.end_object(obj);
}

}  // namespace

// Scans linearly. The pointer refers into this value, so adding or removing members can invalidate
// it.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

// Objects are vectors of members, so order counts: {"a":1,"b":2} differs from {"b":2,"a":1}.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

// Members reserved for an object whose siblings give no hint.
constexpr size_t kFirstMembers = 4;

bool read_value_sized(Reader& reader, Value& out, size_t member_hint) {
  switch (reader.peek()) {
    case Reader::Next::Null:
      out = Value();
      return reader.read_null();
    case Reader::Next::True:
    case Reader::Next::False: {
      bool value = false;
      if (!reader.read_bool(value)) return false;
      out = Value(value);
      return true;
    }
    case Reader::Next::Number: {
      Number number;
      if (!reader.read_number(number, "any value")) return false;
      out = Value(number);
      return true;
    }
    case Reader::Next::String: {
      std::string_view text;
      if (!reader.read_string(text)) return false;
      out = Value(std::string(text));
      return true;
    }
    case Reader::Next::Array: {
      // Elements gather in a local and are moved to out only after the array has closed, so a
      // failure midway leaves out as it was.
      Value::Array elements;
      Seq seq;
      if (!reader.begin_array(seq, "a sequence")) return false;
      size_t sibling_members = 0;
      while (reader.next_element(seq)) {
        Value& element = elements.emplace_back();
        if (!read_value_sized(reader, element, sibling_members)) return false;
        // Elements of other kinds leave the hint alone: after a five-member object and a number,
        // the next object still reserves five. An empty object sets it to 0, which selects the
        // default again.
        if (element.is_object()) sibling_members = element.as_object().size();
      }
      if (!reader.end_array(seq)) return false;
      out = Value(std::move(elements));
      return true;
    }
    case Reader::Next::Object: {
      Value::Object members;
      if (!read_object(reader, members, member_hint != 0 ? member_hint : kFirstMembers)) {
        return false;
      }
      out = Value(std::move(members));
      return true;
    }
    case Reader::Next::End:
    case Reader::Next::Other:
      return reader.fail_invalid_type("any value");
  }
  return false;
}

bool read_value(Reader& reader, Value& out) { return read_value_sized(reader, out, 0); }

void write_value(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      writer.null();
      return;
    case Value::Kind::Bool:
      writer.boolean(value.as_bool());
      return;
    case Value::Kind::Number: {
      const Number& number = value.as_number();
      // Each class goes to its own overload, so an unsigned value above the int64_t range is not
      // forced through a signed or floating type.
      switch (number.kind) {
        case Number::Kind::Unsigned:
          writer.number(number.u);
          return;
        case Number::Kind::Signed:
          writer.number(number.i);
          return;
        case Number::Kind::Float:
          writer.number(number.f);
          return;
      }
      return;
    }
    case Value::Kind::String:
      writer.string(value.as_string());
      return;
    case Value::Kind::Array:
      writer.begin_array();
      for (const Value& element : value.as_array()) write_value(writer, element);
      writer.end_array();
      return;
    case Value::Kind::Object:
      writer.begin_object();
      for (const Value::Member& member : value.as_object()) {
        writer.key(member.key);
        write_value(writer, member.value);
      }
      writer.end_object();
      return;
  }
}

Result<Value> parse_json_value(std::string_view text) {
  Reader reader(text);
  Value value;
  // finish() runs only once a value has been read, so the error reported is that of the first step
  // to fail.
  if (!read_value(reader, value) || !reader.finish()) return to_data_error(reader.error());
  return value;
}

}  // namespace kx_common::json
