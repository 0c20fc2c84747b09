#include "stages/clock.hpp"

#include <time.h>

namespace kr {

MonoTime SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_until(MonoTime t) {
  // A signal (EINTR) or an early wake-up just goes round again: only the clock decides.
  for (MonoTime n = now(); n < t; n = now()) {
    const std::chrono::nanoseconds left = t - n;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left / std::chrono::seconds(1));
    ts.tv_nsec = static_cast<long>((left % std::chrono::seconds(1)).count());
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace kr
