/*
 * Lists the monthly Parquet files of a year/month directory tree that overlap a half-open time
 * range, in date order and with one path per month. Directory and file names are parsed strictly
 * and anything else is skipped, so unrelated entries do no harm. The range is reduced to its first
 * and last month, which means the files can hold rows outside it.
 */
#include "kx_data/exo_months.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kx_data/partition.h"

namespace kx_data {

namespace {

// "+2024", "-5", "2024": an optional sign then digits only, within int32.
std::optional<int32_t> parse_year(std::string_view text) {
  // The plus sign is stripped here because std::from_chars accepts a leading minus but not a plus.
  // After a plus no second sign is allowed, so "+-5" is refused.
  const bool plus = !text.empty() && text.front() == '+';
  const std::string_view number = plus ? text.substr(1) : text;
  const std::string_view digits =
      !plus && !number.empty() && number.front() == '-' ? number.substr(1) : number;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int32_t year = 0;
  const char* last = number.data() + number.size();
  const auto [end, error] = std::from_chars(number.data(), last, year);
  // Digits alone do not ensure a fit: "2147483648" passes the check above but is out of range for
  // int32 and is refused here.
  if (error != std::errc() || end != last) return std::nullopt;
  return year;
}

struct MonthName {
  uint32_t month = 0;
  bool padded = false;
};

// "1".."12" and "01".."09" followed by ".parquet".
std::optional<MonthName> parse_month_file(std::string_view name) {
  constexpr std::string_view kSuffix = ".parquet";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem.size() > 2 || !std::all_of(stem.begin(), stem.end(),
                                      [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const uint32_t month =
      stem.size() == 1 ? uint32_t(stem[0] - '0') : uint32_t((stem[0] - '0') * 10 + (stem[1] - '0'));
  // The digit check lets "0", "00" and "13" through, so the range is enforced here.
  if (month < 1 || month > 12) return std::nullopt;
  return MonthName{month, stem.size() == 2};
}

}  // namespace

kx_common::Result<std::vector<std::filesystem::path>> exo_month_files(
    const std::filesystem::path& dir, int64_t start, int64_t end) {
  KX_ASSIGN_OR_RETURN(const UtcDateTime first, timestamp_to_datetime(start));
  // The end is exclusive, so its last included instant decides the month: an end at midnight on 1
  // March makes February the last month.
  KX_ASSIGN_OR_RETURN(const UtcDateTime last, timestamp_to_datetime(end - 1));
  const auto first_month = std::make_pair(first.year, first.month);
  const auto last_month = std::make_pair(last.year, last.month);

  struct Taken {
    std::filesystem::path path;
    bool padded = false;
  };
  // Keyed by (year, month): date order, one file per month.
  std::map<std::pair<int32_t, uint32_t>, Taken> taken;
  // A directory that cannot be opened ends the loop at once, and the result is then an empty list,
  // not an error.
  std::error_code error;
  for (std::filesystem::directory_iterator years(dir, error), stop; !error && years != stop;
       years.increment(error)) {
    const std::string year_name = years->path().filename().string();
    const std::optional<int32_t> year = parse_year(year_name);
    if (!year || *year < first.year || *year > last.year) continue;
    // Kept apart from the outer error so that a year entry that cannot be listed, such as a plain
    // file named "2024", does not stop the remaining years.
    std::error_code inner;
    for (std::filesystem::directory_iterator months(years->path(), inner), done;
         !inner && months != done; months.increment(inner)) {
      const std::optional<MonthName> month = parse_month_file(months->path().filename().string());
      if (!month) continue;
      const auto key = std::make_pair(*year, month->month);
      // Pairs compare by year, then month: for November 2023 to February 2024, (2023, 12) is kept
      // and (2024, 3) is dropped.
      if (key < first_month || key > last_month) continue;
      auto [slot, inserted] = taken.try_emplace(key, Taken{months->path(), month->padded});
      // The same month spelled twice (3 and 03, or two spellings of the year): keep one, the
      // zero-padded month, else the byte-wise smaller path, whatever the listing order.
      if (!inserted && (month->padded > slot->second.padded ||
                        (month->padded == slot->second.padded &&
                         months->path() < slot->second.path))) {
        slot->second = Taken{months->path(), month->padded};
      }
    }
  }
  std::vector<std::filesystem::path> paths;
  paths.reserve(taken.size());
  for (auto& [key, file] : taken) paths.push_back(std::move(file.path));
  return paths;
}

}  // namespace kx_data
