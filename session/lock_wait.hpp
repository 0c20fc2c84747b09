// How long a run waits for another run's session lock: a stopped or hung run
// must not block every later one for ever, silently.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "clock/clock.hpp"
#include "session/session_store.hpp"

namespace kr {

struct LockPatience {
  std::chrono::seconds limit;
  // When the wait says it waits; a wait without one says nothing.
  std::optional<std::chrono::seconds> notice;
};

// A run that renews, saves or forgets the session: waits shorter than the
// notice say nothing, so runs started together take turns.
inline constexpr LockPatience kSessionLockPatience{.limit = std::chrono::seconds(60),
                                                   .notice = std::chrono::seconds(1)};

// Takes the lock, trying again every few milliseconds while another run
// holds it; calls say_waiting once, when patience.notice has passed, and gives
// up when patience.limit has, with cause "could not lock <path>: another
// kr-signin run has held it for 60 seconds". Any other failure sets cause too.
// It gives up earlier when give_up_at, asked as it waits, names a moment that
// has come (a held signal's bound), with the cause it sets.
bool wait_for_lock(
    SessionLock& lock, Clock& clock, const LockPatience& patience,
    const std::function<void()>& say_waiting, std::string& cause,
    const std::function<std::optional<MonoTime>(std::string& cause)>& give_up_at = {});

}  // namespace kr
