// Monotonic time as a seam, so the poll schedule is tested without sleeping.
#pragma once

#include <chrono>
#include <type_traits>

namespace kr {

using MonoTime = std::chrono::steady_clock::time_point;
static_assert(std::is_same_v<MonoTime::duration, std::chrono::nanoseconds>);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() = 0;
  // Returns once now() has reached t; at once when it already has.
  virtual void sleep_until(MonoTime t) = 0;
};

// The machine's monotonic clock.
class SteadyClock final : public Clock {
 public:
  MonoTime now() override;
  void sleep_until(MonoTime t) override;
};

}  // namespace kr
