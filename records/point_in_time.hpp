// The time type of the records: what an RFC 3339 date-time decodes into.
#pragma once

#include <cstdint>

namespace kr {

// An instant with nanosecond precision and the zone offset it was written with.
struct PointInTime {
  int64_t unix_seconds = 0;    // UTC instant, seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;           // 0..999999999
  int32_t offset_seconds = 0;  // east of UTC
  bool set = false;            // false until a value was decoded into it

  bool operator==(const PointInTime&) const = default;
};

}  // namespace kr
