#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kx_common/json/codec.h"

namespace kx_common::json {

// How an absent key is settled.
enum class Presence : uint8_t {
  Required,  // "missing field `k`"
  Default,   // takes the field's default
  Optional,  // a std::optional member: absent or null mean none
};

// One field of a record: its key, member, presence and writing rule. Built with field(),
// with_default() or optional() and refined with the modifiers below.
template <class Owner, class Member, class Codec = DefaultCodec<Member>>
struct Field {
  using owner_type = Owner;
  using member_type = Member;
  using codec_type = Codec;

  std::string_view name;
  Member Owner::* member = nullptr;
  Presence presence = Presence::Required;
  // In the array form the element may be left off at the end (Default fields always may).
  bool may_end_array = false;
  std::function<Member()> make_default;
  bool (*omit)(const Member&) = nullptr;
  bool omit_default = false;

  // The writers leave the key out when the predicate holds.
  Field omit_if(bool (*predicate)(const Member&)) const {
    Field copy = *this;
    copy.omit = predicate;
    return copy;
  }
  Field omit_when_empty() const {
    return omit_if([](const Member& value) { return value.empty(); });
  }
  Field omit_when_none() const {
    static_assert(IsOptional<Member>::value, "omit_when_none needs a std::optional member");
    return omit_if([](const Member& value) { return !value.has_value(); });
  }
  // Leaves the key out when the value equals the default.
  Field omit_when_default() const {
    Field copy = *this;
    copy.omit_default = true;
    return copy;
  }
  // An optional field whose element may be left off at the end of the array form.
  Field may_end_array_form() const {
    Field copy = *this;
    copy.may_end_array = true;
    return copy;
  }
  // Reads and writes the member with another codec (a struct with static read and write).
  template <class Other>
  Field<Owner, Member, Other> with_codec() const {
    Field<Owner, Member, Other> copy;
    copy.name = name;
    copy.member = member;
    copy.presence = presence;
    copy.may_end_array = may_end_array;
    copy.make_default = make_default;
    copy.omit = omit;
    copy.omit_default = omit_default;
    return copy;
  }

  bool has_array_default() const { return presence == Presence::Default || may_end_array; }
  bool omitted(const Owner& owner) const {
    const Member& value = owner.*member;
    if (omit && omit(value)) return true;
    if constexpr (std::equality_comparable<Member>) {
      if (omit_default && make_default && value == make_default()) return true;
    }
    return false;
  }
};

// A record embedded with its keys at the top level of the enclosing object. Keys that name no
// field of the enclosing record are held until the object closes and then read as the embedded
// record. A record with a flattened field has no array form.
template <class Owner, class Member>
struct Flatten {
  using owner_type = Owner;
  Member Owner::* member = nullptr;
};

template <class Owner, class... Fields>
struct RecordDesc {
  std::string_view name;
  std::tuple<Fields...> fields;
};

// A required key (for a std::optional member: an optional key).
template <class Owner, class Member>
Field<Owner, Member> field(std::string_view name, Member Owner::* member) {
  Field<Owner, Member> result;
  result.name = name;
  result.member = member;
  if constexpr (IsOptional<Member>::value) result.presence = Presence::Optional;
  return result;
}

// An optional key: absent or null give none.
template <class Owner, class Member>
Field<Owner, std::optional<Member>> optional(std::string_view name,
                                             std::optional<Member> Owner::* member) {
  return field(name, member);
}

// A key with a default: a value, or a function that computes it.
template <class Owner, class Member, class Default>
Field<Owner, Member> with_default(std::string_view name, Member Owner::* member,
                                  Default default_value) {
  Field<Owner, Member> result;
  result.name = name;
  result.member = member;
  result.presence = Presence::Default;
  if constexpr (std::is_invocable_r_v<Member, Default>) {
    result.make_default = std::move(default_value);
  } else {
    result.make_default = [value = Member(std::move(default_value))] { return value; };
  }
  return result;
}

template <class Owner, class Member>
Flatten<Owner, Member> flatten(Member Owner::* member) {
  return Flatten<Owner, Member>{member};
}

// The declaration of a record: its name ("struct {name}" in messages) and its fields in
// declaration order (the key order of the writers and the element order of the array form).
template <class Owner, class... Fields>
RecordDesc<Owner, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<Owner, typename Fields::owner_type> && ...),
                "every field must belong to the record");
  return RecordDesc<Owner, Fields...>{name, std::tuple<Fields...>(std::move(fields)...)};
}

// ---- The record codec.

// Key comparison without a library call: keys are short.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  size_t n = a.size();
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n) {
    if (*p++ != *q++) return false;
  }
  return true;
}

template <class F>
struct IsFlatten : std::false_type {};
template <class Owner, class Member>
struct IsFlatten<Flatten<Owner, Member>> : std::true_type {
  using owner_type = Owner;
};
template <class Owner, class Member>
struct IsFlatten<const Flatten<Owner, Member>> : IsFlatten<Flatten<Owner, Member>> {};

template <class T>
struct RecordTraits {
  using Desc = decltype(json_record(Tag<T>{}));
  using FieldTuple = decltype(std::declval<Desc>().fields);
  static constexpr size_t kCount = std::tuple_size_v<FieldTuple>;

  template <size_t... I>
  static constexpr bool any_flatten(std::index_sequence<I...>) {
    return (IsFlatten<std::tuple_element_t<I, FieldTuple>>::value || ...);
  }
  static constexpr bool kHasFlatten = any_flatten(std::make_index_sequence<kCount>{});

  static const Desc& desc() {
    static const Desc value = json_record(Tag<T>{});
    return value;
  }
  static const FormTexts& texts() {
    static const FormTexts value{"struct " + std::string(desc().name),
                                 with_elements("struct " + std::string(desc().name), kCount)};
    return value;
  }

  // Keys of the named fields (empty and unmatched for a flattened one).
  struct Keys {
    std::array<std::string_view, kCount> names{};
    std::array<bool, kCount> named{};
  };
  static const Keys& keys() {
    static const Keys value = [] {
      Keys out;
      fill_keys(out, std::make_index_sequence<kCount>{});
      return out;
    }();
    return value;
  }
  template <size_t... I>
  static void fill_keys(Keys& out, std::index_sequence<I...>) {
    auto one = [&](auto index, const auto& field) {
      using F = std::decay_t<decltype(field)>;
      if constexpr (!IsFlatten<F>::value) {
        out.names[index] = field.name;
        out.named[index] = true;
      }
    };
    (one(std::integral_constant<size_t, I>{}, std::get<I>(desc().fields)), ...);
  }

  // The field whose key this is, trying the one after `hint` first (keys usually come in
  // declaration order); kCount when none.
  static size_t find(std::string_view key, size_t hint) {
    const Keys& k = keys();
    for (size_t step = 0; step < kCount; ++step) {
      size_t index = hint + step;
      if (index >= kCount) index -= kCount;
      if (k.named[index] && same_text(k.names[index], key)) return index;
    }
    return kCount;
  }

  using ReadField = bool (*)(Reader&, T&);
  template <size_t I>
  static bool read_field(Reader& reader, T& out) {
    const auto& field = std::get<I>(desc().fields);
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsFlatten<F>::value) {
      return false;  // never matched by a key
    } else {
      return F::codec_type::read(reader, out.*(field.member));
    }
  }
  static constexpr std::array<ReadField, kCount> kReaders =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<ReadField, kCount>{&read_field<I>...};
      }(std::make_index_sequence<kCount>{});

  // Settles field I after the object closed: missing, default, none, or the flattened record
  // read from the held entries.
  template <size_t I>
  static bool settle_object_field(Reader& reader, T& out, bool seen, const std::string& held) {
    const auto& field = std::get<I>(desc().fields);
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsFlatten<F>::value) {
      using Embedded = std::remove_reference_t<decltype(out.*(field.member))>;
      std::string text = "{";
      text.append(held, 0, held.empty() ? 0 : held.size() - 1);  // drop the last comma
      text += '}';
      return reader.read_held(text, [&](Reader& entries) {
        return RecordTraits<Embedded>::read_object(entries, out.*(field.member));
      });
    } else {
      if (seen) return true;
      switch (field.presence) {
        case Presence::Required:
          return reader.fail_missing_field(field.name);
        case Presence::Default:
          out.*(field.member) = field.make_default();
          return true;
        case Presence::Optional:
          if constexpr (IsOptional<typename F::member_type>::value) (out.*(field.member)).reset();
          return true;
      }
      return true;
    }
  }
  template <size_t... I>
  static bool settle_object(Reader& reader, T& out, const std::array<bool, kCount>& seen,
                            const std::string& held, std::index_sequence<I...>) {
    return (settle_object_field<I>(reader, out, seen[I], held) && ...);
  }

  // Settles field I when the array form ended before it: true when it took its default.
  using TakeDefault = bool (*)(T&);
  template <size_t I>
  static bool take_array_default(T& out) {
    const auto& field = std::get<I>(desc().fields);
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsFlatten<F>::value) {
      return false;
    } else {
      if (field.presence == Presence::Default) {
        out.*(field.member) = field.make_default();
        return true;
      }
      if (field.may_end_array) {
        if constexpr (IsOptional<typename F::member_type>::value) (out.*(field.member)).reset();
        return true;
      }
      return false;
    }
  }
  static constexpr std::array<TakeDefault, kCount> kArrayDefaults =
      []<size_t... I>(std::index_sequence<I...>) {
        return std::array<TakeDefault, kCount>{&take_array_default<I>...};
      }(std::make_index_sequence<kCount>{});

  static bool read_object(Reader& reader, T& out) {
    Obj obj;
    if (!reader.begin_object(obj, texts().expecting)) return false;
    std::array<bool, kCount> seen{};
    std::string held;  // entries for the flattened record: "key":value,...
    size_t hint = 0;
    std::string_view key;
    while (reader.next_key(obj, key)) {
      const size_t index = find(key, hint);
      if (index == kCount) {
        if constexpr (kHasFlatten) {
          held += reader.last_string_token();
          std::string_view raw;
          if (!reader.colon() || !reader.capture_value(raw)) return false;
          held += ':';
          held += raw;
          held += ',';
        } else {
          if (!reader.colon() || !reader.skip_value()) return false;
        }
        continue;
      }
      if (seen[index]) return reader.fail_duplicate_field(keys().names[index]);
      seen[index] = true;
      hint = index + 1;
      if (!reader.colon() || !kReaders[index](reader, out)) return false;
    }
    if (!reader.end_object(obj)) return false;
    return settle_object(reader, out, seen, held, std::make_index_sequence<kCount>{});
  }

  static bool read_array(Reader& reader, T& out, const FormTexts& form) {
    Seq seq;
    if (!reader.begin_array(seq, form.expecting)) return false;
    for (size_t index = 0; index < kCount; ++index) {
      if (!reader.next_element(seq)) {
        if (reader.failed()) return false;
        // The array ended: later fields take their defaults, or the length is refused at the
        // closing bracket, naming the first field that has none.
        for (size_t rest = index; rest < kCount; ++rest) {
          if (!kArrayDefaults[rest](out)) {
            if (!reader.end_array(seq)) return false;
            return reader.fail_invalid_length(rest, form.length);
          }
        }
        break;
      }
      if (!kReaders[index](reader, out)) return false;
    }
    return reader.end_array(seq);
  }

  static bool read(Reader& reader, T& out, const FormTexts& form) {
    switch (reader.peek()) {
      case Reader::Next::Object:
        return read_object(reader, out);
      case Reader::Next::Array:
        if constexpr (!kHasFlatten) return read_array(reader, out, form);
        [[fallthrough]];
      default:
        return reader.fail_invalid_type(form.expecting);
    }
  }

  template <size_t... I>
  static void write_fields(Writer& writer, const T& value, std::index_sequence<I...>) {
    auto one = [&](const auto& field) {
      using F = std::decay_t<decltype(field)>;
      if constexpr (IsFlatten<F>::value) {
        using Embedded = std::remove_cvref_t<decltype(value.*(field.member))>;
        RecordTraits<Embedded>::write_fields(
            writer, value.*(field.member),
            std::make_index_sequence<RecordTraits<Embedded>::kCount>{});
      } else {
        if (field.omitted(value)) return;
        writer.key(field.name);
        F::codec_type::write(writer, value.*(field.member));
      }
    };
    (one(std::get<I>(desc().fields)), ...);
  }

  static void write(Writer& writer, const T& value) {
    writer.begin_object();
    write_fields(writer, value, std::make_index_sequence<kCount>{});
    writer.end_object();
  }
};

template <class T>
bool read_record(Reader& reader, T& out) {
  return RecordTraits<T>::read(reader, out, RecordTraits<T>::texts());
}

// Reads a record with other texts (the payload of a struct variant).
template <class T>
bool read_record_as(Reader& reader, T& out, const FormTexts& form) {
  return RecordTraits<T>::read(reader, out, form);
}

template <class T>
void write_record(Writer& writer, const T& value) {
  RecordTraits<T>::write(writer, value);
}

}  // namespace kx_common::json
