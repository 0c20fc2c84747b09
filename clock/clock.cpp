#include "clock/clock.hpp"

#include <time.h>

namespace kr {

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points are what
// clock_nanosleep takes.
MonoTime SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_until(MonoTime t) {
  const std::chrono::nanoseconds since_epoch = t.time_since_epoch();
  timespec wake{};
  wake.tv_sec = static_cast<time_t>(since_epoch / std::chrono::seconds(1));
  wake.tv_nsec = static_cast<long>((since_epoch % std::chrono::seconds(1)).count());
  // An absolute wake-up costs no time between reading the clock and sleeping,
  // and a signal (EINTR) just sleeps on to the same instant.
  while (now() < t) ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
}

}  // namespace kr
