/*
 * Builds and reads a bar length whose unit is not stored apart: the index of the active variant
 * alternative is the unit, and the constructor, count() and unit() rely on that one numbering. The
 * nanosecond length and both text forms are worked out from it on each call.
 */
#include "kx_common/bar_interval.h"

#include "kx_common/numbers.h"

namespace kx_common {

BarInterval::BarInterval(Unit unit, uint32_t count) {
  // The four alternatives share one type, so emplace by index is what selects the unit; assigning
  // a plain uint32_t would not compile.
  switch (unit) {
    case Unit::Seconds:
      emplace<0>(count);
      break;
    case Unit::Minutes:
      emplace<1>(count);
      break;
    case Unit::Hours:
      emplace<2>(count);
      break;
    case Unit::Days:
      emplace<3>(count);
      break;
  }
}

uint32_t BarInterval::count() const {
  switch (index()) {
    case 0:
      return std::get<0>(*this);
    case 1:
      return std::get<1>(*this);
    case 2:
      return std::get<2>(*this);
    case 3:
      return std::get<3>(*this);
  }
  return 0;
}

uint32_t BarInterval::unit_seconds() const {
  switch (unit()) {
    case Unit::Seconds:
      return 1;
    case Unit::Minutes:
      return 60;
    case Unit::Hours:
      return 3600;
    case Unit::Days:
      return 86400;
  }
  return 1;
}

int64_t BarInterval::nanoseconds() const {
  // Minutes(5) gives 5 x 60 x 1e9 = 300000000000. The largest count of days gives about 3.7e23,
  // which a double holds and int64 does not.
  const double length = static_cast<double>(count()) * static_cast<double>(unit_seconds()) * 1e9;
  return saturating_i64(length);
}

std::string BarInterval::short_text() const {
  // In the order of Unit, because index() picks the letter.
  static constexpr char kLetters[] = {'s', 'm', 'h', 'd'};
  std::string out = std::to_string(count());
  out += kLetters[index()];
  return out;
}

std::string BarInterval::debug() const {
  std::string out(unit_name(unit()));
  out += '(';
  out += std::to_string(count());
  out += ')';
  return out;
}

std::string_view unit_name(BarInterval::Unit unit) {
  switch (unit) {
    case BarInterval::Unit::Seconds:
      return "Seconds";
    case BarInterval::Unit::Minutes:
      return "Minutes";
    case BarInterval::Unit::Hours:
      return "Hours";
    case BarInterval::Unit::Days:
      return "Days";
  }
  return "";
}

}  // namespace kx_common
