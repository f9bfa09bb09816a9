/*
 * Checks the calendar arithmetic of civil.h and the RFC 3339 reader and writer of rfc3339.h. The
 * Civil tests cover month lengths, the conversion between dates and day numbers, and the split of
 * a nanosecond timestamp into date, second and nanosecond. The Rfc3339 tests format and parse the
 * same instants, then feed the parser accepted variants and refused texts. Both groups press on
 * the int64 nanosecond limits, which fall in 1677 and 2262.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kx_common/civil.h"
#include "kx_common/rfc3339.h"

namespace kx_common {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(Civil, MonthLengthsFollowTheGregorianLeapRule) {
  struct Case {
    int64_t year;
    unsigned month, days;
  };
  // Century years are leap only when divisible by 400, so February has 29 days in 2000 and 1600
  // but 28 in 1900 and 2100. Year -4 carries the rule below zero, and months 0 and 13 must give 0
  // days.
  const Case cases[] = {{2000, 2, 29},  {1900, 2, 28}, {2100, 2, 28},  {2024, 2, 29},
                        {2023, 2, 28},  {1600, 2, 29}, {-4, 2, 29},    {2023, 4, 30},
                        {2023, 6, 30},  {2023, 9, 30}, {2023, 11, 30}, {2023, 1, 31},
                        {2023, 12, 31}, {2023, 0, 0},  {2023, 13, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

// Walks day by day across five centuries on both sides of the epoch and compares with a
// calendar that simply counts days within months.
TEST(Civil, DayNumbersMatchADayByDayWalk) {
  CivilDate walk{1600, 1, 1};
  // The walk starts from the tested function's own number, so the loop alone shows only that days
  // are numbered without gaps; the two checks after it tie 1970-01-01 to 0.
  const int64_t first = days_from_civil(walk);
  for (int64_t days = first; walk.year < 2500; ++days) {
    ASSERT_EQ(civil_from_days(days), walk) << days;
    ASSERT_EQ(days_from_civil(walk), days);
    if (++walk.day > days_in_month(walk.year, walk.month)) {
      walk.day = 1;
      if (++walk.month > 12) {
        walk.month = 1;
        ++walk.year;
      }
    }
  }
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
}

TEST(Civil, TimestampsSplitByFlooringAndOverflowIsDetected) {
  // Flooring puts -1 ns in the last nanosecond of the previous day; truncating toward zero would
  // leave it on 1970-01-01 with a negative remainder.
  const CivilTime before_epoch = civil_from_timestamp(-1);
  EXPECT_EQ(before_epoch.date, (CivilDate{1969, 12, 31}));
  EXPECT_EQ(before_epoch.second_of_day, 86'399u);
  EXPECT_EQ(before_epoch.nanosecond, 999'999'999u);

  const CivilTime last = civil_from_timestamp(kMax);
  EXPECT_EQ(last.date, (CivilDate{2262, 4, 11}));
  EXPECT_EQ(timestamp_from_civil(last.date, last.second_of_day, last.nanosecond), kMax);
  EXPECT_EQ(timestamp_from_civil(last.date, last.second_of_day, last.nanosecond + 1), std::nullopt);
  const CivilTime first = civil_from_timestamp(kMin);
  EXPECT_EQ(first.date, (CivilDate{1677, 9, 21}));
  // Floored, kMin is -9'223'372'037 seconds plus 145'224'192 ns. Those seconds times 10^9 already
  // lie below the int64 range, so a plain multiply before the addition would overflow although the
  // instant itself fits.
  EXPECT_EQ(timestamp_from_civil(first.date, first.second_of_day, first.nanosecond), kMin);
  EXPECT_EQ(timestamp_from_civil(first.date, first.second_of_day, int64_t{first.nanosecond} - 1),
            std::nullopt);
  EXPECT_EQ(timestamp_from_civil({9999, 12, 31}, 0, 0), std::nullopt);
  EXPECT_EQ(timestamp_from_civil({-2'000'000'000, 1, 1}, 0, 0), std::nullopt);
}

TEST(Rfc3339, FormatsNineDigitsInUtcAndParsesBack) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1'709'164'800'000'000'000, "2024-02-29T00:00:00.000000000Z"},
      {951'782'400'123'456'789, "2000-02-29T00:00:00.123456789Z"},
      {-2'208'988'800'000'000'000, "1900-01-01T00:00:00.000000000Z"},
      {kMax, "2262-04-11T23:47:16.854775807Z"},
      {kMin, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) {
    auto text = format_rfc3339_nanos(c.nanos);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.text);
    // Parsing the expected text instead of the formatted one keeps the two directions independent.
    auto back = parse_rfc3339_timestamp(c.text);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, c.nanos) << c.text;
  }
}

TEST(Rfc3339, AcceptsOffsetsFractionsAndSeparatorVariants) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  const int64_t leap_day = 1'709'164'800'000'000'000;  // 2024-02-29T00:00:00Z
  // The offset is subtracted to reach UTC: 01:00 at +01:00 and 18:30 on the day before at -05:30
  // are both midnight UTC. Digits past the ninth leave the result unchanged, and second 60 lands
  // on the next minute, here 2017-01-01T00:00:00Z.
  const Case cases[] = {
      {"2024-02-29T01:00:00+01:00", leap_day},
      {"2024-02-28T18:30:00-05:30", leap_day},
      {"2024-02-29t00:00:00z", leap_day},
      {"2024-02-29 00:00:00Z", leap_day},
      {"2024-02-29T00:00:00+00:00", leap_day},
      {"2024-02-29T00:00:00.5Z", leap_day + 500'000'000},
      {"2024-02-29T00:00:00.123456789123Z", leap_day + 123'456'789},
      {"2016-12-31T23:59:60Z", 1'483'228'800'000'000'000},
      {"1969-12-31T23:00:00-01:00", 0},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339_timestamp(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.nanos) << c.text;
  }
}

TEST(Rfc3339, RefusesMalformedTextsAndInstantsOutsideTheRange) {
  struct Case {
    const char* text;
    const char* display;
  };
  // The rows fall into three groups: text of the wrong shape, well-shaped text with an impossible
  // field such as 29 February 2023 or hour 24, and real dates that int64 nanoseconds cannot hold.
  // The last group has a message without a reason; two of its rows lie one nanosecond beyond kMax
  // and kMin.
  const Case cases[] = {
      {"", "data error: invalid RFC3339 timestamp '': premature end of input"},
      {"2024-01-01T00:00:00",
       "data error: invalid RFC3339 timestamp '2024-01-01T00:00:00': premature end of input"},
      {"2024-01-01T00:00:00Zx",
       "data error: invalid RFC3339 timestamp '2024-01-01T00:00:00Zx': trailing input"},
      {"2024-01-01X00:00:00Z",
       "data error: invalid RFC3339 timestamp '2024-01-01X00:00:00Z': "
       "input contains invalid characters"},
      {"2024-1-01T00:00:00Z",
       "data error: invalid RFC3339 timestamp '2024-1-01T00:00:00Z': "
       "input contains invalid characters"},
      {"2024-01-01T00:00:00.Z",
       "data error: invalid RFC3339 timestamp '2024-01-01T00:00:00.Z': "
       "input contains invalid characters"},
      {"2023-02-29T00:00:00Z",
       "data error: invalid RFC3339 timestamp '2023-02-29T00:00:00Z': "
       "input is out of range"},
      {"2024-13-01T00:00:00Z",
       "data error: invalid RFC3339 timestamp '2024-13-01T00:00:00Z': "
       "input is out of range"},
      {"2024-01-01T24:00:00Z",
       "data error: invalid RFC3339 timestamp '2024-01-01T24:00:00Z': "
       "input is out of range"},
      {"2024-01-01T00:00:00+24:00",
       "data error: invalid RFC3339 timestamp "
       "'2024-01-01T00:00:00+24:00': input is out of range"},
      {"2262-04-11T23:47:16.854775808Z",
       "data error: invalid parsed timestamp '2262-04-11T23:47:16.854775808Z'"},
      {"1677-09-21T00:12:43.145224191Z",
       "data error: invalid parsed timestamp '1677-09-21T00:12:43.145224191Z'"},
      {"0000-01-01T00:00:00Z", "data error: invalid parsed timestamp '0000-01-01T00:00:00Z'"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339_timestamp(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().display(), c.display);
  }
}

// The stored texts sort as the instants do.
TEST(Rfc3339, TextOrderIsTimeOrder) {
  // Keep this list strictly ascending: only neighbours are compared, and the order of the
  // remaining pairs follows from them.
  const int64_t instants[] = {kMin,          -86'400'000'000'001,       -1,  0, 1, 999'999'999,
                              1'000'000'000, 1'700'000'000'000'000'000, kMax};
  for (size_t i = 1; i < std::size(instants); ++i) {
    EXPECT_LT(*format_rfc3339_nanos(instants[i - 1]), *format_rfc3339_nanos(instants[i]));
  }
}

}  // namespace
}  // namespace kx_common
