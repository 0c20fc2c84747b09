#include "session/lock_wait.hpp"

#include <algorithm>
#include <string>

namespace kr {
namespace {

// Short next to a renewal, long next to a flock call.
constexpr std::chrono::milliseconds kRetryEvery{10};

}  // namespace

bool wait_for_lock(SessionLock& lock, Clock& clock, const LockPatience& patience,
                   const std::function<void()>& say_waiting, std::string& cause,
                   const std::function<std::optional<MonoTime>(std::string& cause)>& give_up_at) {
  const MonoTime start = clock.now();
  // A wait with nothing to say has no moment to say it at.
  bool said = !patience.notice || !say_waiting;
  for (;;) {
    // A try comes first, also after a stop that outlasted the patience: the
    // other run may be long gone.
    switch (lock.try_take(cause)) {
      case SessionLock::Attempt::kTaken:
        return true;
      case SessionLock::Attempt::kFailed:
        return false;
      case SessionLock::Attempt::kBusy:
        break;
    }
    const MonoTime now = clock.now();
    if (now - start >= patience.limit) {
      cause = "could not lock " + lock.path() + ": another kr-signin run has held it for " +
              std::to_string(patience.limit.count()) + " seconds";
      return false;
    }
    const std::optional<MonoTime> give_up =
        give_up_at ? give_up_at(cause) : std::optional<MonoTime>();
    if (give_up && now >= *give_up) return false;
    if (!said && now - start >= *patience.notice) {
      say_waiting();
      said = true;
    }
    // Never past a moment that matters, so the line and the end come on time.
    MonoTime next = now + kRetryEvery;
    if (!said) next = std::min(next, start + *patience.notice);
    next = std::min(next, start + patience.limit);
    clock.sleep_until(give_up ? std::min(next, *give_up) : next);
  }
}

}  // namespace kr
