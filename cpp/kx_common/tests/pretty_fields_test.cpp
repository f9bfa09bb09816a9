/*
 * Checks the helpers that write object members through a JSON writer in its pretty layout, by
 * comparing the whole text. The caller opens an object with begin_object and closes it with
 * pretty_end_object; between the two, each helper writes one key with its value.
 */
#include "kx_common/pretty_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_common/json/value.h"
#include "kx_common/json/writer.h"

namespace kx_common {
namespace {

TEST(PrettyFields, MembersAroundAnEmbeddedRecord) {
  std::string out;
  json::Writer writer(out, json::Writer::Layout::Pretty);
  writer.begin_object();
  const json::Value embedded(json::Value::Object{
      {"a", json::Value(1)}, {"b", json::Value(json::Value::Array{json::Value("x")})}});
  // The embedded value has to take the indentation of its place: its own members start at four
  // spaces, not two.
  pretty_field(writer, "manifest", embedded);
  // This is 2^64 - 1, the largest uint64_t; a detour through a signed integer or a double would
  // change its digits.
  pretty_field_u64(writer, "trade_count", 18446744073709551615ULL);
  pretty_field_str(writer, "name", "q\"t\n");
  pretty_field_str_list(writer, "warnings", {"w1", "w2"});
  pretty_field_str_list(writer, "none", {});
  pretty_end_object(writer);
  EXPECT_EQ(out,
            "{\n"
            "  \"manifest\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": [\n"
            "      \"x\"\n"
            "    ]\n"
            "  },\n"
            "  \"trade_count\": 18446744073709551615,\n"
            "  \"name\": \"q\\\"t\\n\",\n"
            "  \"warnings\": [\n"
            "    \"w1\",\n"
            "    \"w2\"\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

TEST(PrettyFields, ObjectWithoutMembersClosesOnTheSameLine) {
  std::string out;
  json::Writer writer(out, json::Writer::Layout::Pretty);
  writer.begin_object();
  pretty_end_object(writer);
  EXPECT_EQ(out, "{}");
}

TEST(PrettyFields, NestedObjectClosesAtItsOwnLevel) {
  std::string out;
  json::Writer writer(out, json::Writer::Layout::Pretty);
  writer.begin_object();
  writer.key("inner");
  writer.begin_object();
  pretty_field_u64(writer, "n", 0);
  pretty_end_object(writer);
  // After the inner object closes, the next member needs its comma and the outer level's two
  // spaces again.
  pretty_field_str(writer, "after", "");
  pretty_end_object(writer);
  EXPECT_EQ(out, "{\n  \"inner\": {\n    \"n\": 0\n  },\n  \"after\": \"\"\n}");
}

}  // namespace
}  // namespace kx_common
