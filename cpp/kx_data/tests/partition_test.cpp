/*
 * Checks how nanosecond timestamps map to UTC calendar days and how a time range becomes a list of
 * existing partition files. The first tests need no files: they compare paths and date-time
 * conversions with fixed values, up to both ends of the int64 range. The fixture then builds small
 * directory trees and asks DailyPartitionLayout which entries a half-open range selects. Expected
 * lists are in time order, and a wrong extra file is often placed nearby so that reading too far
 * would show.
 */
#include "kx_data/partition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "scratch_directory.h"

namespace kx_data {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kLeapDay2024 = 1'709'164'800'000'000'000;  // 2024-02-29T00:00:00Z

TEST(PartitionPath, NamesTheUtcDayOfTheTimestamp) {
  const DailyPartitionLayout layout("/data");
  struct Case {
    int64_t timestamp;
    const char* path;
  };
  // Days are found by rounding down, not towards zero: -1 is the last nanosecond of 31 December
  // 1969, while division that truncates would give 1 January 1970. Exactly -kDay is still the 31st
  // and one nanosecond less is the 30th.
  const Case cases[] = {
      {0, "/data/bars_1m/7/1970/01/01.parquet"},
      {-1, "/data/bars_1m/7/1969/12/31.parquet"},
      {1'700'000'000'000'000'000, "/data/bars_1m/7/2023/11/14.parquet"},
      {kLeapDay2024 + kDay - 1, "/data/bars_1m/7/2024/02/29.parquet"},
      {kLeapDay2024 + kDay, "/data/bars_1m/7/2024/03/01.parquet"},
      {-kDay, "/data/bars_1m/7/1969/12/31.parquet"},
      {-kDay - 1, "/data/bars_1m/7/1969/12/30.parquet"},
      {std::numeric_limits<int64_t>::max(), "/data/bars_1m/7/2262/04/11.parquet"},
      {std::numeric_limits<int64_t>::min(), "/data/bars_1m/7/1677/09/21.parquet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.partition_path("bars_1m", 7, c.timestamp).string(), c.path) << c.timestamp;
  }
  // A sub-directory may contain separators; it is appended below the root, never replacing it.
  EXPECT_EQ(layout.partition_path("features/momentum", 4'294'967'295u, 0).string(),
            "/data/features/momentum/4294967295/1970/01/01.parquet");
  // Joining with the path operator would drop /data in front of an absolute component. The double
  // slash shows that the text is appended instead.
  EXPECT_EQ(layout.partition_path("/etc", 1, 0).string(), "/data//etc/1/1970/01/01.parquet");
}

TEST(Conversions, TimestampsAndDateTimesRoundTrip) {
  struct Case {
    int64_t timestamp;
    UtcDateTime datetime;
  };
  // The second of the day and the nanosecond are never negative, so -1 becomes second 86,399 and
  // nanosecond 999,999,999 of the day before. For the int64 minimum, midnight of its day already
  // lies below the range, so converting back must not overflow on the way to a result that fits.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0}},
      {-1, {1969, 12, 31, 86'399, 999'999'999}},
      {-kDay * 365, {1969, 1, 1, 0, 0}},
      {kLeapDay2024 + 3'600'000'000'123, {2024, 2, 29, 3'600, 123}},
      {951'782'400'000'000'000, {2000, 2, 29, 0, 0}},
      {std::numeric_limits<int64_t>::max(), {2262, 4, 11, 85'636, 854'775'807}},
      {std::numeric_limits<int64_t>::min(), {1677, 9, 21, 763, 145'224'192}},
  };
  for (const Case& c : cases) {
    auto datetime = timestamp_to_datetime(c.timestamp);
    ASSERT_TRUE(datetime.ok());
    EXPECT_EQ(*datetime, c.datetime) << c.timestamp;
    auto back = datetime_to_timestamp(c.datetime);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, c.timestamp);
  }
}

TEST(Conversions, DateTimesOutsideTheRangeOrCalendarFail) {
  struct Case {
    UtcDateTime datetime;
    const char* display;
  };
  // The first and third dates lie one nanosecond beyond the largest and smallest timestamps. Valid
  // dates out of range report an overflow; impossible ones, such as 29 February 2023 or second
  // 86,400 of a day, report the fields as given.
  const Case cases[] = {
      {{2262, 4, 11, 85'636, 854'775'808}, "data error: timestamp overflow"},
      {{2262, 4, 12, 0, 0}, "data error: timestamp overflow"},
      {{1677, 9, 21, 763, 145'224'191}, "data error: timestamp overflow"},
      {{1000, 1, 1, 0, 0}, "data error: timestamp overflow"},
      {{2023, 2, 29, 0, 0}, "data error: invalid date-time: 2023-2-29 second 0 nanosecond 0"},
      {{2024, 13, 1, 0, 0}, "data error: invalid date-time: 2024-13-1 second 0 nanosecond 0"},
      {{2024, 1, 1, 86'400, 0},
       "data error: invalid date-time: 2024-1-1 second 86400 nanosecond 0"},
  };
  for (const Case& c : cases) {
    auto result = datetime_to_timestamp(c.datetime);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.display);
  }
}

class PartitionsInRange : public ::testing::Test {
 protected:
  // Creates root/bars_1m/7/<relative>.
  void touch(const std::string& relative) {
    const fs::path path = root_ / "bars_1m" / "7" / relative;
    fs::create_directories(path.parent_path());
    // The content is one letter and not Parquet, so the listing must do without reading the files.
    std::ofstream(path) << "x";
  }

  std::vector<std::string> found(int64_t start, int64_t end) {
    auto paths = DailyPartitionLayout(root_).partitions_in_range("bars_1m", 7, start, end);
    EXPECT_TRUE(paths.ok());
    std::vector<std::string> relative;
    for (const auto& path : *paths) {
      // Results are cut to the part below the symbol's directory, which keeps the expected lists
      // free of the scratch path.
      relative.push_back(path.lexically_relative(root_ / "bars_1m" / "7").string());
    }
    return relative;
  }

  testing_support::ScratchDirectory scratch_{"kx_partition"};
  // Declared after scratch_, because members are initialised in the order of their declaration.
  const fs::path& root_ = scratch_.path();
};

using Paths = std::vector<std::string>;

// A file exists for the very day asked about, so the empty results come from the range alone. A
// missing root is likewise no error.
TEST_F(PartitionsInRange, EmptyAndReversedRangesAndMissingTreesGiveNothing) {
  touch("2024/02/29.parquet");
  EXPECT_EQ(found(kLeapDay2024, kLeapDay2024), Paths{});
  EXPECT_EQ(found(kLeapDay2024 + 1, kLeapDay2024), Paths{});
  auto missing = DailyPartitionLayout(root_ / "absent").partitions_in_range("bars_1m", 7, 0, kDay);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

TEST_F(PartitionsInRange, RangeEndingAtMidnightStopsBeforeTheNextDay) {
  touch("2024/02/28.parquet");
  touch("2024/02/29.parquet");
  touch("2024/03/01.parquet");
  // The end is excluded: midnight of 1 March as the end does not bring in that day, but one
  // nanosecond more does, as the last check here shows.
  EXPECT_EQ(found(kLeapDay2024, kLeapDay2024 + kDay), Paths{"2024/02/29.parquet"});
  // One nanosecond examines its own day only.
  EXPECT_EQ(found(kLeapDay2024 + kDay - 1, kLeapDay2024 + kDay), Paths{"2024/02/29.parquet"});
  EXPECT_EQ(found(kLeapDay2024 - 1, kLeapDay2024 + kDay + 1),
            (Paths{"2024/02/28.parquet", "2024/02/29.parquet", "2024/03/01.parquet"}));
}

TEST_F(PartitionsInRange, MonthlyArrowFileWinsOverMonthlyParquetAndDailyFiles) {
  touch("2024/03.arrow");
  touch("2024/03.parquet");
  touch("2024/03/05.parquet");
  // 29 February plus five days is 5 March.
  const int64_t march_5 = kLeapDay2024 + 5 * kDay;
  EXPECT_EQ(found(march_5, march_5 + kDay), Paths{"2024/03.arrow"});
  // Removing the preferred file each time uncovers the next choice: the monthly Arrow file, then
  // the monthly Parquet file, then the daily one. A month is read from one of them, since taking
  // two would return its rows twice.
  fs::remove(root_ / "bars_1m/7/2024/03.arrow");
  EXPECT_EQ(found(march_5, march_5 + kDay), Paths{"2024/03.parquet"});
  fs::remove(root_ / "bars_1m/7/2024/03.parquet");
  EXPECT_EQ(found(march_5, march_5 + kDay), Paths{"2024/03/05.parquet"});
}

TEST_F(PartitionsInRange, CrossesTheYearAndSkipsMissingDays) {
  // [2023-12-30, 2024-01-02): December days 30 and 31, then January 1 only.
  const int64_t december_30 = 1'703'894'400'000'000'000;
  // Files just outside both ends, 29 December and 2 January, must stay out of the result.
  for (const char* day : {"2023/12/29.parquet", "2023/12/30.parquet", "2023/12/31.parquet",
                          "2024/01/01.parquet", "2024/01/02.parquet"}) {
    touch(day);
  }
  EXPECT_EQ(found(december_30, december_30 + 3 * kDay),
            (Paths{"2023/12/30.parquet", "2023/12/31.parquet", "2024/01/01.parquet"}));
  fs::remove(root_ / "bars_1m/7/2023/12/31.parquet");
  EXPECT_EQ(found(december_30, december_30 + 3 * kDay),
            (Paths{"2023/12/30.parquet", "2024/01/01.parquet"}));
}

// Years divisible by 100 are leap years only if 400 divides them too: 2000 has a 29 February, 1900
// and 2100 do not. Each case uses its own year's directory, so the files of one do not disturb
// another.
TEST_F(PartitionsInRange, FebruaryLengthFollowsTheLeapRule) {
  struct Case {
    const char* year;
    int64_t march_1;  // midnight UTC
    bool has_29th;
  };
  const Case cases[] = {
      {"2000", 951'868'800'000'000'000, true},
      {"1900", -2'203'891'200'000'000'000, false},
      {"2100", 4'107'542'400'000'000'000, false},
      {"2024", kLeapDay2024 + kDay, true},
  };
  for (const Case& c : cases) {
    const std::string year = c.year;
    for (const char* day :
         {"/02/28.parquet", "/02/29.parquet", "/02/30.parquet", "/03/01.parquet"}) {
      touch(year + day);
    }
    // From the 28th of February to the end of the 1st of March: a file named after a 29th
    // that does not exist must not be read, nor a 30th.
    Paths expected{year + "/02/28.parquet"};
    if (c.has_29th) expected.push_back(year + "/02/29.parquet");
    expected.push_back(year + "/03/01.parquet");
    // The 28th lies two days before 1 March in a leap year and one day before it otherwise.
    const int64_t february_28 = c.march_1 - (c.has_29th ? 2 : 1) * kDay;
    EXPECT_EQ(found(february_28, c.march_1 + kDay), expected) << c.year;
  }
}

TEST_F(PartitionsInRange, DaysBefore1970) {
  touch("1969/12/31.parquet");
  touch("1970/01/01.parquet");
  touch("1969/11/30.parquet");
  EXPECT_EQ(found(-1, 1), (Paths{"1969/12/31.parquet", "1970/01/01.parquet"}));
  // Day -32 is 30 November 1969 and day -1 is 31 December. The end is one nanosecond into the
  // 31st, just enough to include it.
  EXPECT_EQ(found(-32 * kDay, -kDay + 1), (Paths{"1969/11/30.parquet", "1969/12/31.parquet"}));
}

TEST_F(PartitionsInRange, AnyEntryCountsAndLinksAreFollowed) {
  // A directory standing where a file is expected still counts; a dangling link does not.
  fs::create_directories(root_ / "bars_1m/7/2024/02/29.parquet");
  fs::create_directories(root_ / "bars_1m/7/2024/02");
  fs::create_symlink(root_ / "nowhere", root_ / "bars_1m/7/2024/02/28.parquet");
  touch("elsewhere/target.parquet");
  fs::create_symlink(root_ / "bars_1m/7/elsewhere/target.parquet",
                     root_ / "bars_1m/7/2024/02/27.parquet");
  // The 27th is a link to an existing file and is listed under the link's own name. The 28th
  // points nowhere and is skipped like a missing day.
  EXPECT_EQ(found(kLeapDay2024 - 2 * kDay, kLeapDay2024 + kDay),
            (Paths{"2024/02/27.parquet", "2024/02/29.parquet"}));
}

// Midnight before the smallest timestamp and midnight after the largest both fall outside int64,
// so stepping by whole days in nanoseconds would overflow at either end.
TEST_F(PartitionsInRange, ExtremeRangesDoNotOverflow) {
  touch("2262/04/11.parquet");
  touch("1677/09/21.parquet");
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(found(kMax - 1, kMax), Paths{"2262/04/11.parquet"});
  EXPECT_EQ(found(kMin, kMin + 1), Paths{"1677/09/21.parquet"});
}

}  // namespace
}  // namespace kx_data
