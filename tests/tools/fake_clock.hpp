// A clock for tests: time moves only when a test moves it or something sleeps.
#pragma once

#include <algorithm>

#include "clock/clock.hpp"

namespace kr {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(MonoTime start = MonoTime{}) : now_(start) {}

  MonoTime now() override { return now_; }
  void sleep_until(MonoTime t) override {
    if (t > now_) now_ = t + oversleep_;
  }

  // Time never runs backwards: moving to an earlier instant changes nothing.
  void advance_to(MonoTime t) { now_ = std::max(now_, t); }

  // Every later sleep wakes this much past its target, as a loaded or
  // stopped process does.
  void oversleep_by(std::chrono::nanoseconds d) { oversleep_ = d; }

 private:
  MonoTime now_;
  std::chrono::nanoseconds oversleep_{0};
};

}  // namespace kr
