#include "stages/poll_schedule.hpp"

#include <algorithm>

namespace kr {
namespace {

using std::chrono::nanoseconds;

constexpr nanoseconds kSlowDownStep = std::chrono::seconds(5);
constexpr nanoseconds kBackOffLimit = std::chrono::seconds(60);

// Huge periods and lifetimes are legal; they saturate rather than wrap into
// the past, which would start polls at once.
MonoTime later_by(MonoTime t, nanoseconds d) {
  return d > MonoTime::max() - t ? MonoTime::max() : t + d;
}

MonoTime later_by(MonoTime t, std::chrono::seconds d) {
  if (d > std::chrono::duration_cast<std::chrono::seconds>(nanoseconds::max())) {
    return MonoTime::max();
  }
  return later_by(t, nanoseconds(d));
}

}  // namespace

PollSchedule::PollSchedule(Clock& clock, nanoseconds period, std::chrono::seconds lifetime)
    : clock_(clock),
      // Guards the grid's arithmetic (a division by the period) against a bad caller.
      period_(std::max(period, nanoseconds(1))),
      anchor_(clock.now()),
      deadline_(later_by(anchor_, lifetime)),
      next_tick_(later_by(anchor_, period_)) {}

bool PollSchedule::wait_for_next_poll() {
  const MonoTime due = std::max(clock_.now(), next_tick_);
  if (due >= deadline_) {
    clock_.sleep_until(deadline_);
    return false;
  }
  clock_.sleep_until(due);
  const MonoTime began = std::max(clock_.now(), due);
  // A sleep that overran the deadline (a stopped process) starts no poll.
  if (began >= deadline_) return false;
  next_tick_ = first_tick_after(began);
  return true;
}

void PollSchedule::slow_down() {
  restart_grid(period_ > nanoseconds::max() - kSlowDownStep ? nanoseconds::max()
                                                            : period_ + kSlowDownStep);
}

void PollSchedule::back_off() {
  restart_grid(period_ >= kBackOffLimit ? period_ : std::min(2 * period_, kBackOffLimit));
}

void PollSchedule::restart_grid(nanoseconds period) {
  period_ = period;
  anchor_ = clock_.now();
  next_tick_ = later_by(anchor_, period_);
}

MonoTime PollSchedule::first_tick_after(MonoTime t) const {
  const nanoseconds since = std::max(t - anchor_, nanoseconds(0));
  return later_by(later_by(anchor_, since - since % period_), period_);
}

}  // namespace kr
