/*
 * Checks BarInterval as a value and as JSON. The first test runs units and counts through the
 * nanosecond length, the short text and the debug form. The JSON tests read a one-key object such
 * as {"Minutes":5}, write it back in compact and pretty form, and compare refusals word for word,
 * position included. The tables lean on the edges: a count of zero, the largest uint32 count, and
 * lengths that no longer fit int64.
 */
#include "kx_common/bar_interval.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_common {
namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();

TEST(BarInterval, LengthsTextsAndDebugForms) {
  struct Case {
    BarInterval interval;
    int64_t nanoseconds;
    std::string short_text;
    std::string debug;
  };
  // The largest uint32 count of seconds still fits int64, at about 4.29e18 ns, while the same
  // count of days saturates. The limit for days falls between 106751 and 106752, since 2^63 ns is
  // about 106751.99 days.
  const std::vector<Case> cases = {
      {BarInterval::seconds(1), 1'000'000'000, "1s", "Seconds(1)"},
      {BarInterval::seconds(0), 0, "0s", "Seconds(0)"},
      {BarInterval::minutes(5), 300'000'000'000, "5m", "Minutes(5)"},
      {BarInterval::hours(2), 7'200'000'000'000, "2h", "Hours(2)"},
      {BarInterval::days(1), 86'400'000'000'000, "1d", "Days(1)"},
      {BarInterval::seconds(4294967295u), 4'294'967'295'000'000'000, "4294967295s",
       "Seconds(4294967295)"},
      // The last whole hours below 2^63 ns, and the first beyond, which saturates.
      {BarInterval::hours(2562047), 9'223'369'200'000'000'000, "2562047h", "Hours(2562047)"},
      {BarInterval::hours(2562048), kMaxI64, "2562048h", "Hours(2562048)"},
      {BarInterval::days(106751), 9'223'286'400'000'000'000, "106751d", "Days(106751)"},
      {BarInterval::days(106752), kMaxI64, "106752d", "Days(106752)"},
      {BarInterval::days(4294967295u), kMaxI64, "4294967295d", "Days(4294967295)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.interval.nanoseconds(), c.nanoseconds) << c.debug;
    EXPECT_EQ(c.interval.short_text(), c.short_text);
    EXPECT_EQ(c.interval.debug(), c.debug);
  }
  EXPECT_EQ(BarInterval::hours(3).unit(), BarInterval::Unit::Hours);
  EXPECT_EQ(BarInterval::hours(3).count(), 3u);
  EXPECT_EQ(BarInterval::days(3).unit_seconds(), 86400u);
  EXPECT_EQ(BarInterval(), BarInterval::seconds(0));
  // Equality goes by unit and count, not by length: both sides last 3600 seconds and still differ.
  EXPECT_NE(BarInterval::minutes(60), BarInterval::hours(1));
}

TEST(BarIntervalJson, ReadsAndWritesEachUnit) {
  struct Case {
    std::string text;
    BarInterval expected;
    std::string compact;
  };
  const std::vector<Case> cases = {
      {R"({"Seconds": 30})", BarInterval::seconds(30), R"({"Seconds":30})"},
      {R"({"Minutes":5})", BarInterval::minutes(5), R"({"Minutes":5})"},
      {R"({ "Hours" : 4 })", BarInterval::hours(4), R"({"Hours":4})"},
      {R"({"Days": 0})", BarInterval::days(0), R"({"Days":0})"},
      {R"({"Days": 4294967295})", BarInterval::days(4294967295u), R"({"Days":4294967295})"},
  };
  for (const Case& c : cases) {
    const auto read = json::parse<BarInterval>(c.text);
    // ASSERT stops the test here, because the lines below dereference a value that a failed read
    // does not have.
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().display();
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(json::to_compact(*read), c.compact);
    EXPECT_EQ(*json::parse<BarInterval>(json::to_pretty(*read)), c.expected);
  }
  EXPECT_EQ(json::to_pretty(BarInterval::minutes(5)), "{\n  \"Minutes\": 5\n}");
}

TEST(BarIntervalJson, RefusesOtherShapes) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the last character read: in {"Minutes": null} the null fills
  // columns 13 to 16, hence column 16. A second key is refused at the 5 in column 13, just before
  // the comma. The bare text "Minutes" is a known unit that lacks its count, whereas "minutes" is
  // an unknown one, because names are case-sensitive.
  const std::vector<Case> cases = {
      {R"("Minutes")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {R"({"Minutes": null})", "invalid type: null, expected u32 at line 1 column 16"},
      {R"({"Weeks": 1})",
       "unknown variant `Weeks`, expected one of `Seconds`, `Minutes`, `Hours`, `Days` at line 1 "
       "column 8"},
      {R"("minutes")",
       "unknown variant `minutes`, expected one of `Seconds`, `Minutes`, `Hours`, `Days` at line "
       "1 column 9"},
      {R"({"Minutes": 5, "Hours": 1})", "expected value at line 1 column 13"},
      {R"({"Minutes": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"Minutes": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {R"({"Minutes": 1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {"5", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"[5]", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) {
    const auto read = json::parse<BarInterval>(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error().detail(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kx_common
