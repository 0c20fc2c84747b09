// When the token polls happen. Tick times are fixed on a grid when the schedule
// starts (start + period, start + 2 period, ...); a poll that overruns one or
// more ticks is followed by exactly one poll as soon as it ends, and the grid
// never shifts. slow_down and a poll without an answer lengthen the period and
// restart the grid from when that poll ended. No poll starts at or after
// start + lifetime.
#pragma once

#include <chrono>

#include "clock/clock.hpp"

namespace kr {

class PollSchedule {
 public:
  // Starts now. period must be positive (poll_period gives one).
  PollSchedule(Clock& clock, std::chrono::nanoseconds period, std::chrono::seconds lifetime);

  // Sleeps until the next poll is due and returns true: the poll begins on
  // return, and it ends at the next call. Returns false, having slept until
  // the deadline (at once when it has passed), when that poll would start at
  // or after the deadline: then the lifetime is over and nothing more is due.
  bool wait_for_next_poll();

  // The poll just made was answered slow_down, and the answer arrived now:
  // the period grows by 5 s for good, and the next poll comes one new period
  // from now, on a grid anchored here.
  void slow_down();

  // The poll just made got no answer at all (refused, reset, a time limit),
  // seen now: as RFC 8628 section 3.5 asks, the period doubles for good, up to
  // 60 s (a period already longer stays), and the next poll comes one new
  // period from now, on a grid anchored here.
  void back_off();

  std::chrono::nanoseconds period() const { return period_; }
  MonoTime deadline() const { return deadline_; }

 private:
  MonoTime first_tick_after(MonoTime t) const;
  void restart_grid(std::chrono::nanoseconds period);

  Clock& clock_;
  std::chrono::nanoseconds period_;
  MonoTime anchor_;     // where the current grid starts
  MonoTime deadline_;   // start + lifetime
  MonoTime next_tick_;  // first tick after the last poll began, or the first tick
};

}  // namespace kr
