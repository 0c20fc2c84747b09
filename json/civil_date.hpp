// Proleptic Gregorian calendar arithmetic (with a year 0), after H. Hinnant's
// days_from_civil / civil_from_days.
#pragma once

#include <cstdint>

namespace kr {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

constexpr bool is_leap_year(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, as it indexes the table.
constexpr int days_in_month(int64_t y, int m) {
  constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDaysInMonth[m - 1];
}

// Days since 1970-01-01.
constexpr int64_t days_from_civil(CivilDate date) {
  // Years start in March here, which puts the leap day last: January 2000 is month 10, counted
  // from 0, of 1999.
  const int64_t y = date.year - (date.month <= 2);
  // Division truncates toward zero, so negative years are shifted first: -1 gives era -1 and year
  // 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (date.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the count from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing: the era's last day, 146096, becomes 145999, which
  // gives year 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

static_assert(days_from_civil({1970, 1, 1}) == 0);
static_assert(days_from_civil({2000, 3, 1}) == 11017);
static_assert(civil_from_days(-719528).year == 0);

}  // namespace kr
