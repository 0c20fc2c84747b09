/*
 * Turns a point in time into the fixed text used in record dumps, splitting its seconds into a day
 * and a second of that day.
 */
#include "tests/tools/record_dump.hpp"

#include <cstdio>

#include "json/civil_date.hpp"

namespace kr {
namespace {

constexpr int64_t kYearOneSeconds = days_from_civil({1, 1, 1}) * 86400;

// Rounds down where / rounds toward zero: second -1 falls on day -1, which leaves second 86399 of
// that day, 23:59:59.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

std::string format_point_in_time(const PointInTime& time) {
  if (!time.set || (time.unix_seconds == kYearOneSeconds && time.nanos == 0)) return "unset";
  const int64_t days = floor_div(time.unix_seconds, 86400);
  const int64_t second_of_day = time.unix_seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  char buf[96];
  // The sign is printed apart so that the year keeps four digits: -5 gives -0005. The offset is
  // only appended, not added to the time.
  std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02dT%02d:%02d:%02d.%09dZ@%d",
                date.year < 0 ? "-" : "",
                static_cast<long long>(date.year < 0 ? -date.year : date.year), date.month,
                date.day, static_cast<int>(second_of_day / 3600),
                static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
                static_cast<int>(time.nanos), static_cast<int>(time.offset_seconds));
  return buf;
}

}  // namespace kr
