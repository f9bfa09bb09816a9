/*
 * Converts C++ values to and from JSON with a codec chosen for each type at compile time. The free
 * functions read and write go to DefaultCodec<T>, where a chain of type tests selects one branch;
 * containers call the free functions again for their elements, so nested types resolve in the same
 * way. Reading functions return false on an error that the Reader holds, and callers pass this on
 * at once without reading further. Values are filled in place, so after a failed read the output
 * may hold part of the input.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kx_common/json/reader.h"
#include "kx_common/json/value.h"
#include "kx_common/json/writer.h"

namespace kx_common::json {

// Names a type for the declaration functions found by argument-dependent lookup:
// json_record(Tag<T>) and json_enum(Tag<T>).
template <class T>
struct Tag {};

// A type is read and written by, in this order:
//   1. free functions json_read(Reader&, T&) -> bool and json_write(Writer&, const T&), found
//      by argument-dependent lookup (hand-written codecs, such as recursive trees);
//   2. a record declaration json_record(Tag<T>) (record.h);
//   3. an enum declaration json_enum(Tag<T>) (enum.h);
//   4. the built-in codecs below: bool, integers, double, std::string, Value, std::optional,
//      std::vector, std::unique_ptr, maps with text or integer keys, std::pair and std::tuple.
template <class T>
concept CustomRead = requires(Reader& reader, T& value) {
  { json_read(reader, value) } -> std::same_as<bool>;
};
// Tested apart from CustomRead, so a type can have a hand-written reader and still be written by
// its record or enum declaration.
template <class T>
concept CustomWrite = requires(Writer& writer, const T& value) { json_write(writer, value); };
template <class T>
concept DeclaredRecord = requires { json_record(Tag<T>{}); };
template <class T>
concept DeclaredEnum = requires { json_enum(Tag<T>{}); };

// Declared early because read and write below name it, while its definition needs the traits and
// tuple helpers that come later.
template <class T>
struct DefaultCodec;

template <class T>
struct IsOptional;
template <class T>
struct IsVector;
template <class T>
struct IsUniquePtr;
template <class T>
struct IsTuple;

// Reads or writes one value of T with its codec.
template <class T>
[[nodiscard]] bool read(Reader& reader, T& out) {
  return DefaultCodec<T>::read(reader, out);
}
template <class T>
void write(Writer& writer, const T& value) {
  DefaultCodec<T>::write(writer, value);
}

// Texts of a fixed-length form (record, struct or tuple variant, tuple): what "invalid type"
// names, and what "invalid length" names.
struct FormTexts {
  std::string expecting;  // "struct TimeRange"
  std::string length;     // "struct TimeRange with 2 elements"
};
// "{prefix} with N elements", "element" when N is 1.
inline std::string with_elements(std::string_view prefix, size_t count) {
  std::string out(prefix);
  out += " with ";
  out += std::to_string(count);
  out += count == 1 ? " element" : " elements";
  return out;
}

// Defined in record.h and enum.h.
template <class T>
bool read_record(Reader& reader, T& out);
template <class T>
void write_record(Writer& writer, const T& value);
template <class T>
bool read_enum(Reader& reader, T& out);
template <class T>
void write_enum(Writer& writer, const T& value);

// ---- Traits of the built-in types.

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};
// A pair counts as a tuple of two, since std::get, std::apply and std::tuple_size_v work on both.
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
// Looks at the member types alone, so std::map and std::unordered_map both match. bool is integral
// but is ruled out as a key.
template <class T>
concept MapType =
    requires {
      typename T::key_type;
      typename T::mapped_type;
    } &&
    (std::is_same_v<typename T::key_type, std::string> ||
     (std::is_integral_v<typename T::key_type> && !std::is_same_v<typename T::key_type, bool>));

// Types that some codec reads and writes.
template <class T>
concept Codable =
    CustomRead<T> || DeclaredRecord<T> || DeclaredEnum<T> || std::is_arithmetic_v<T> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, Value> || IsOptional<T>::value ||
    IsUniquePtr<T>::value || IsVector<T>::value || MapType<T> || IsTuple<T>::value;

// The expectation text of an integer type: "u32", "i64", ...
template <class Int>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<Int>;
  switch (sizeof(Int)) {
    case 1:
      return is_signed ? "i8" : "u8";
    case 2:
      return is_signed ? "i16" : "u16";
    case 4:
      return is_signed ? "i32" : "u32";
    // Sizes other than 1, 2 and 4 bytes are named as 64-bit types.
    default:
      return is_signed ? "i64" : "u64";
  }
}

// An unsigned machine-size integer named "usize" in messages (size_t is uint64_t here, so the
// type alone cannot tell). Use it on a field: field("n", &X::n).with_codec<UsizeCodec>().
struct UsizeCodec {
  static bool read(Reader& reader, size_t& out) { return reader.read_integer(out, "usize"); }
  static void write(Writer& writer, size_t value) { writer.number(static_cast<uint64_t>(value)); }
};

// Reads the elements from left to right, each with the codec of its own type. The && fold stops at
// the first false, so nothing is read after an error.
template <class Tuple, size_t... I>
bool read_tuple_elements(Reader& reader, Seq& seq, Tuple& out, const FormTexts& texts,
                         std::index_sequence<I...>) {
  // Counts the elements found so far: reading [5] into a pair fails at the second element with a
  // reported length of 1.
  size_t index = 0;
  auto one = [&](auto& element) {
    // False means either the end of the array or an error, and failed() tells the two apart.
    if (!reader.next_element(seq)) {
      if (reader.failed()) return false;
      // Too short: the error stands at the closing bracket.
      if (!reader.end_array(seq)) return false;
      return reader.fail_invalid_length(index, texts.length);
    }
    ++index;
    return read(reader, element);
  };
  return (one(std::get<I>(out)) && ...);
}

// A fixed-length array whose elements are all required (tuple variants, std::pair, std::tuple).
template <class Tuple>
bool read_tuple(Reader& reader, Tuple& out, const FormTexts& texts) {
  Seq seq;
  if (!reader.begin_array(seq, texts.expecting)) return false;
  if (!read_tuple_elements(reader, seq, out, texts,
                           std::make_index_sequence<std::tuple_size_v<Tuple>>{})) {
    return false;
  }
  // No next_element call has looked past the last element here, so end_array is also what meets an
  // array longer than the tuple.
  return reader.end_array(seq);
}

template <class Tuple>
void write_tuple(Writer& writer, const Tuple& value) {
  writer.begin_array();
  std::apply([&](const auto&... element) { (json::write(writer, element), ...); }, value);
  writer.end_array();
}

// The texts are built on the first call for each tuple type and stay alive, so the returned
// reference remains valid. Both are the same: a pair gives "a tuple of size 2" for a wrong type
// and for a wrong length.
template <class T>
const FormTexts& plain_tuple_texts() {
  static const FormTexts texts = [] {
    std::string text = "a tuple of size " + std::to_string(std::tuple_size_v<T>);
    return FormTexts{text, text};
  }();
  return texts;
}

// The order of the tests decides the form: a hand-written codec comes first, then a declaration,
// then the built-in forms.
template <class T>
struct DefaultCodec {
  static bool read(Reader& reader, T& out) {
    if constexpr (CustomRead<T>) {
      return json_read(reader, out);
    } else if constexpr (DeclaredRecord<T>) {
      return read_record(reader, out);
    } else if constexpr (DeclaredEnum<T>) {
      return read_enum(reader, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      // std::is_integral_v is true for bool as well, so this test has to come before the integers.
      return reader.read_bool(out);
    } else if constexpr (std::is_integral_v<T>) {
      return reader.read_integer(out, integer_name<T>());
    } else if constexpr (std::is_same_v<T, double>) {
      return reader.read_f64(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return reader.read_string(out);
    } else if constexpr (std::is_same_v<T, Value>) {
      return read_value(reader, out);
    } else if constexpr (IsOptional<T>::value) {
      bool was_null = false;
      // A false result is an error; whether a null was found comes back in was_null. With nested
      // optionals null empties the outermost one, so an inner empty optional does not survive
      // writing and reading.
      if (!reader.skip_null(was_null)) return false;
      if (was_null) {
        out.reset();
        return true;
      }
      // The json:: prefix is needed because the member function read hides the free one inside
      // this struct.
      return json::read(reader, out.emplace());
    } else if constexpr (IsUniquePtr<T>::value) {
      // The pointer is not null after a read: a null in the text goes to the codec of the element
      // type.
      out = std::make_unique<typename T::element_type>();
      return json::read(reader, *out);
    } else if constexpr (IsVector<T>::value) {
      Seq seq;
      if (!reader.begin_array(seq, "a sequence")) return false;
      // Old elements are dropped only after the opening bracket is accepted, so a value of the
      // wrong type leaves the vector as it was.
      out.clear();
      // The loop ends at the closing bracket and also on an error, so end_array decides the
      // result.
      while (reader.next_element(seq)) {
        // std::vector<bool> packs its bits and has no bool& to give to a codec, so the element
        // goes through a local.
        if constexpr (std::is_same_v<typename T::value_type, bool>) {
          bool element = false;
          if (!reader.read_bool(element)) return false;
          out.push_back(element);
        } else {
          // The element is default-constructed inside the vector and read there, which saves a
          // move but requires a default constructor.
          if (!json::read(reader, out.emplace_back())) return false;
        }
      }
      return reader.end_array(seq);
    } else if constexpr (MapType<T>) {
      using Key = typename T::key_type;
      Obj obj;
      if (!reader.begin_object(obj, "a map")) return false;
      out.clear();
      if constexpr (std::is_same_v<Key, std::string>) {
        std::string_view key_view;
        while (reader.next_key(obj, key_view)) {
          // The key is copied before the value is read, because the view may not outlast further
          // reading.
          std::string key(key_view);
          typename T::mapped_type value{};
          if (!reader.colon() || !json::read(reader, value)) return false;
          // A repeated key keeps its last value: {"a": 1, "a": 2} gives 2 for "a".
          out.insert_or_assign(std::move(key), std::move(value));
        }
      } else {
        Key key{};
        while (reader.next_integer_key(obj, key, integer_name<Key>())) {
          typename T::mapped_type value{};
          if (!reader.colon() || !json::read(reader, value)) return false;
          out.insert_or_assign(key, std::move(value));
        }
      }
      return reader.end_object(obj);
    } else if constexpr (IsTuple<T>::value) {
      return read_tuple(reader, out, plain_tuple_texts<T>());
    } else {
      // The condition depends on T, so it fails only when this branch is instantiated, not for
      // types that have a codec.
      static_assert(sizeof(T) == 0,
                    "no JSON codec for this type: declare json_record, json_enum "
                    "or json_read/json_write for it");
      return false;
    }
  }

  // The tests must keep the same order as in read; otherwise a type that passes several of them
  // could be written in one form and expected in another.
  static void write(Writer& writer, const T& value) {
    if constexpr (CustomWrite<T>) {
      json_write(writer, value);
    } else if constexpr (DeclaredRecord<T>) {
      write_record(writer, value);
    } else if constexpr (DeclaredEnum<T>) {
      write_enum(writer, value);
    } else if constexpr (std::is_same_v<T, bool>) {
      writer.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
      writer.number(value);
    } else if constexpr (std::is_same_v<T, double>) {
      writer.number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      writer.string(value);
    } else if constexpr (std::is_same_v<T, Value>) {
      write_value(writer, value);
    } else if constexpr (IsOptional<T>::value) {
      if (value) {
        json::write(writer, *value);
      } else {
        writer.null();
      }
    } else if constexpr (IsUniquePtr<T>::value) {
      if (value) {
        json::write(writer, *value);
      } else {
        writer.null();
      }
    } else if constexpr (IsVector<T>::value) {
      writer.begin_array();
      for (const auto& element : value) json::write(writer, element);
      writer.end_array();
    } else if constexpr (MapType<T>) {
      writer.begin_object();
      // Entries follow the map's iteration order: sorted for std::map, unspecified for
      // std::unordered_map, so equal unordered maps can give different texts.
      for (const auto& [key, element] : value) {
        if constexpr (std::is_same_v<typename T::key_type, std::string>) {
          writer.key(key);
        } else {
          // JSON keys are strings, so the key 7 is written as "7"; the reading side parses it with
          // next_integer_key.
          writer.key(std::to_string(key));
        }
        json::write(writer, element);
      }
      writer.end_object();
    } else if constexpr (IsTuple<T>::value) {
      write_tuple(writer, value);
    } else {
      static_assert(sizeof(T) == 0,
                    "no JSON codec for this type: declare json_record, json_enum "
                    "or json_read/json_write for it");
    }
  }
};

}  // namespace kx_common::json
