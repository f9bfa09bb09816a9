#pragma once

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kx_common/json/codec.h"
#include "kx_common/json/names.h"
#include "kx_common/json/record.h"

namespace kx_common::json {

// The payload form of a variant.
enum class VariantKind : uint8_t {
  Unit,     // no payload: "Name" or {"Name": null}
  Newtype,  // one value: {"Name": value}
  Tuple,    // a fixed-length array: {"Name": [a, b]} (a std::pair or std::tuple alternative)
  Struct,   // a record: {"Name": {...}} or {"Name": [...]} (a declared record alternative)
};

// One variant of an enum, in declaration order.
struct Variant {
  VariantKind kind = VariantKind::Unit;
  std::string_view name;       // the variant's own name, used in "struct variant E::V"
  std::string_view json_name;  // the name written and read (usually the same)
  std::array<std::string_view, 4> aliases{};
  size_t alias_count = 0;

  // Another name the reader accepts; the writers never use it.
  constexpr Variant alias(std::string_view other) const {
    Variant copy = *this;
    copy.aliases[copy.alias_count++] = other;
    return copy;
  }
  // The name in JSON when it differs from the variant's own ("block_bootstrap").
  constexpr Variant rename(std::string_view json) const {
    Variant copy = *this;
    copy.json_name = json;
    return copy;
  }
};

constexpr Variant unit_variant(std::string_view name) {
  return Variant{VariantKind::Unit, name, name};
}
constexpr Variant newtype_variant(std::string_view name) {
  return Variant{VariantKind::Newtype, name, name};
}
constexpr Variant tuple_variant(std::string_view name) {
  return Variant{VariantKind::Tuple, name, name};
}
constexpr Variant struct_variant(std::string_view name) {
  return Variant{VariantKind::Struct, name, name};
}

enum class Tagging : uint8_t {
  External,  // "Name" or {"Name": payload}; read and written
  Internal,  // {"type": "Name", fields...} or ["Name", fields...]
};

template <size_t N>
struct EnumDesc {
  std::string_view name;
  Tagging tagging = Tagging::External;
  std::string_view tag_key;
  std::array<Variant, N> variants;
};

// An externally tagged enum. For a C++ enum (unit variants only) variant i is the enumerator
// whose value is i; for a std::variant (or a class derived from one) variant i is alternative i.
template <class... V>
constexpr EnumDesc<sizeof...(V)> enumeration(std::string_view name, V... variants) {
  return EnumDesc<sizeof...(V)>{name, Tagging::External, {}, {variants...}};
}

// An enum internally tagged by `tag_key`: unit and struct variants only. Written (for tests and
// logs) as one object holding the tag and the variant's fields.
template <class... V>
constexpr EnumDesc<sizeof...(V)> tagged_enumeration(std::string_view name, std::string_view tag_key,
                                                    V... variants) {
  return EnumDesc<sizeof...(V)>{name, Tagging::Internal, tag_key, {variants...}};
}

// ---- Untagged number-or-name values.

struct NumberOrName {
  bool is_name = false;
  Number number;
  std::string_view name;  // valid until the next read
};

// Reads a number or a string whole. Any other value is read whole too (its syntax errors are
// reported as such) and refused with "data did not match any variant of untagged enum X"; a
// number the caller does not accept is refused with reader.fail_untagged(X).
bool read_number_or_name(Reader& reader, NumberOrName& out, std::string_view type_name);

// ---- The enum codec.

template <class... A>
std::variant<A...>& variant_base(std::variant<A...>& value) {
  return value;
}
template <class... A>
const std::variant<A...>& variant_base(const std::variant<A...>& value) {
  return value;
}

template <class T>
struct EnumTraits {
  using Desc = decltype(json_enum(Tag<T>{}));
  static constexpr size_t kCount = std::tuple_size_v<decltype(std::declval<Desc>().variants)>;
  static constexpr bool kIsEnum = std::is_enum_v<T>;

  static const Desc& desc() {
    static const Desc value = json_enum(Tag<T>{});
    return value;
  }

  struct Tables {
    NameTable names;
    std::array<FormTexts, kCount> forms;
    std::string internal_expecting;
  };
  static const Tables& tables() {
    static const Tables value = [] {
      Tables out;
      std::vector<NameTable::Entry> entries;
      for (size_t i = 0; i < kCount; ++i) {
        const Variant& variant = desc().variants[i];
        if (kIsEnum && variant.kind != VariantKind::Unit) {
          std::abort();  // a C++ enum holds unit variants only
        }
        entries.push_back({variant.json_name, i});
        for (size_t a = 0; a < variant.alias_count; ++a) entries.push_back({variant.aliases[a], i});
        const std::string qualified = std::string(desc().name) + "::" + std::string(variant.name);
        if (variant.kind == VariantKind::Struct) {
          out.forms[i].expecting = "struct variant " + qualified;
        } else if (variant.kind == VariantKind::Tuple) {
          out.forms[i].expecting = "tuple variant " + qualified;
        }
        out.forms[i].length = with_elements(out.forms[i].expecting, payload_length(i));
      }
      out.names = NameTable(std::move(entries));
      out.internal_expecting = "internally tagged enum " + std::string(desc().name);
      return out;
    }();
    return value;
  }

  // Element count of a tuple or struct payload.
  static size_t payload_length(size_t index) {
    size_t length = 0;
    if constexpr (!kIsEnum) {
      [&]<size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (length = alternative_length<I>(), 0) : 0), ...);
      }(std::make_index_sequence<kCount>{});
    }
    return length;
  }
  template <size_t I>
  static size_t alternative_length() {
    using A = Alternative<I>;
    if constexpr (IsTuple<A>::value) {
      return std::tuple_size_v<A>;
    } else if constexpr (DeclaredRecord<A>) {
      return RecordTraits<A>::kCount;
    } else {
      return 0;
    }
  }

  template <class U, bool = std::is_enum_v<U>>
  struct Storage {
    using type = std::remove_cvref_t<decltype(variant_base(std::declval<U&>()))>;
  };
  template <class U>
  struct Storage<U, true> {
    using type = std::variant<std::monostate>;
  };
  template <size_t I>
  using Alternative = std::variant_alternative_t<I, typename Storage<T>::type>;

  static const char* unit_mismatch(VariantKind kind) {
    switch (kind) {
      case VariantKind::Newtype:
        return "invalid type: unit variant, expected newtype variant";
      case VariantKind::Tuple:
        return "invalid type: unit variant, expected tuple variant";
      case VariantKind::Struct:
        return "invalid type: unit variant, expected struct variant";
      case VariantKind::Unit:
        break;
    }
    return "";
  }

  // Reads the payload of variant I (the reader stands at it) into out.
  template <size_t I>
  static bool read_payload(Reader& reader, T& out) {
    const Variant& variant = desc().variants[I];
    if constexpr (kIsEnum) {
      out = static_cast<T>(I);
      return reader.read_null("unit");
    } else {
      using A = Alternative<I>;
      A& payload = variant_base(out).template emplace<I>();
      switch (variant.kind) {
        case VariantKind::Unit:
          return reader.read_null("unit");
        case VariantKind::Newtype:
          if constexpr (Codable<A>) return json::read(reader, payload);
          break;
        case VariantKind::Tuple:
          if constexpr (IsTuple<A>::value) return read_tuple(reader, payload, tables().forms[I]);
          break;
        case VariantKind::Struct:
          if constexpr (DeclaredRecord<A>) {
            return read_record_as(reader, payload, tables().forms[I]);
          }
          break;
      }
      std::abort();  // the declared kind does not fit the alternative's type
    }
  }

  // Sets variant I when it was named by a bare string.
  template <size_t I>
  static bool set_unit(Reader& reader, T& out) {
    const Variant& variant = desc().variants[I];
    if (variant.kind != VariantKind::Unit) return reader.fail(unit_mismatch(variant.kind));
    if constexpr (kIsEnum) {
      out = static_cast<T>(I);
    } else {
      variant_base(out).template emplace<I>();
    }
    return true;
  }

  using Step = bool (*)(Reader&, T&);
  static constexpr std::array<Step, kCount> kPayloadReaders =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Step, kCount>{&read_payload<I>...};
      }(std::make_index_sequence<kCount>{});
  static constexpr std::array<Step, kCount> kUnitSetters =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Step, kCount>{&set_unit<I>...};
      }(std::make_index_sequence<kCount>{});

  static bool read_external(Reader& reader, T& out) {
    size_t index = 0;
    bool keyed = false;
    if (!reader.begin_variant(tables().names, index, keyed)) return false;
    if (!keyed) return kUnitSetters[index](reader, out);
    return kPayloadReaders[index](reader, out) && reader.end_variant();
  }

  // Reads the held entries ({...} or [...]) of an internally tagged variant I.
  template <size_t I>
  static bool read_held(Reader& held, T& out) {
    const Variant& variant = desc().variants[I];
    if constexpr (kIsEnum) {
      out = static_cast<T>(I);
    } else {
      using A = Alternative<I>;
      A& payload = variant_base(out).template emplace<I>();
      if (variant.kind == VariantKind::Struct) {
        if constexpr (DeclaredRecord<A>) return read_record_as(held, payload, tables().forms[I]);
        std::abort();
      }
      if (variant.kind != VariantKind::Unit) std::abort();  // unit and struct variants only
    }
    // A unit variant ignores held keys and takes no held elements.
    if (held.peek() == Reader::Next::Array) {
      Seq seq;
      return held.begin_array(seq, "") && held.end_array(seq);
    }
    Obj obj;
    if (!held.begin_object(obj, "")) return false;
    std::string_view key;
    while (held.next_key(obj, key)) {
      if (!held.colon() || !held.skip_value()) return false;
    }
    return held.end_object(obj);
  }
  static constexpr std::array<Step, kCount> kHeldReaders =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Step, kCount>{&read_held<I>...};
      }(std::make_index_sequence<kCount>{});

  // The tag must be a string naming a variant.
  static bool read_tag(Reader& reader, size_t& index) {
    std::string_view name;
    if (!reader.read_string(name, "variant identifier")) return false;
    const auto found = tables().names.find(name);
    if (!found) return reader.fail(tables().names.unknown_variant(name));
    index = *found;
    return true;
  }

  static bool read_internal(Reader& reader, T& out) {
    // Entries other than the tag are held (their nesting counted) until the tag is known.
    std::string held;
    size_t index = kCount;
    switch (reader.peek()) {
      case Reader::Next::Object: {
        Obj obj;
        if (!reader.begin_object(obj, "")) return false;
        held = "{";
        std::string_view key;
        while (reader.next_key(obj, key)) {
          if (key == desc().tag_key) {
            if (index != kCount) return reader.fail_duplicate_field(desc().tag_key);
            if (!reader.colon() || !read_tag(reader, index)) return false;
            continue;
          }
          if (held.size() > 1) held += ',';
          held += reader.last_string_token();
          std::string_view raw;
          if (!reader.colon() || !reader.capture_value(raw)) return false;
          held += ':';
          held += raw;
        }
        if (!reader.end_object(obj)) return false;
        if (index == kCount) return reader.fail_missing_field(desc().tag_key);
        held += '}';
        break;
      }
      case Reader::Next::Array: {
        Seq seq;
        if (!reader.begin_array(seq, "")) return false;
        if (!reader.next_element(seq)) {
          if (reader.failed() || !reader.end_array(seq)) return false;
          return reader.fail_missing_field(desc().tag_key);
        }
        if (!read_tag(reader, index)) return false;
        held = "[";
        while (reader.next_element(seq)) {
          std::string_view raw;
          if (!reader.capture_value(raw)) return false;
          if (held.size() > 1) held += ',';
          held += raw;
        }
        if (!reader.end_array(seq)) return false;
        held += ']';
        break;
      }
      default:
        return reader.fail_invalid_type(tables().internal_expecting);
    }
    return reader.read_held(held,
                            [&](Reader& entries) { return kHeldReaders[index](entries, out); });
  }

  static bool read(Reader& reader, T& out) {
    if (desc().tagging == Tagging::Internal) return read_internal(reader, out);
    return read_external(reader, out);
  }

  template <size_t I>
  static void write_variant(Writer& writer, const T& value) {
    const Variant& variant = desc().variants[I];
    const bool internal = desc().tagging == Tagging::Internal;
    if (variant.kind == VariantKind::Unit) {
      if (internal) {
        writer.begin_object();
        writer.key(desc().tag_key);
        writer.string(variant.json_name);
        writer.end_object();
      } else {
        writer.string(variant.json_name);
      }
      return;
    }
    if constexpr (!kIsEnum) {
      using A = Alternative<I>;
      const A& payload = std::get<I>(variant_base(value));
      writer.begin_object();
      if constexpr (DeclaredRecord<A>) {
        if (internal) {
          // The tag beside the variant's own fields.
          writer.key(desc().tag_key);
          writer.string(variant.json_name);
          RecordTraits<A>::write_fields(writer, payload,
                                        std::make_index_sequence<RecordTraits<A>::kCount>{});
          writer.end_object();
          return;
        }
      }
      writer.key(variant.json_name);
      if constexpr (IsTuple<A>::value) {
        if (variant.kind == VariantKind::Tuple) {
          write_tuple(writer, payload);
        } else {
          json::write(writer, payload);
        }
      } else if constexpr (Codable<A>) {
        json::write(writer, payload);
      } else {
        std::abort();  // a unit alternative declared with a payload
      }
      writer.end_object();
    }
  }
  using WriteStep = void (*)(Writer&, const T&);
  static constexpr std::array<WriteStep, kCount> kWriters =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<WriteStep, kCount>{&write_variant<I>...};
      }(std::make_index_sequence<kCount>{});

  static void write(Writer& writer, const T& value) {
    size_t index;
    if constexpr (kIsEnum) {
      index = static_cast<size_t>(value);
    } else {
      index = variant_base(value).index();
    }
    if (index >= kCount) {
      writer.null();  // not a declared variant
      return;
    }
    kWriters[index](writer, value);
  }
};

template <class T>
bool read_enum(Reader& reader, T& out) {
  return EnumTraits<T>::read(reader, out);
}

template <class T>
void write_enum(Writer& writer, const T& value) {
  EnumTraits<T>::write(writer, value);
}

}  // namespace kx_common::json
