// Strict RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm|-hh:mm).
#pragma once

#include <optional>
#include <string_view>

#include "records/point_in_time.hpp"

namespace kr {

// The UTC instant and the offset it was written with, set; nullopt for
// anything that is not exactly such a time (upper-case T and Z only, a
// calendar-valid date, no leap second). Fraction digits past the ninth are
// dropped.
std::optional<PointInTime> parse_rfc3339(std::string_view text);

}  // namespace kr
