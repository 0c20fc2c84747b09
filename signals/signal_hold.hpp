// SIGINT, SIGTERM and SIGHUP held over a stretch of a run that must not be
// cut: a grant that may rotate the stored refresh token, from its request
// until its answer is saved. Cut there, the run would leave on disk a token
// the identity platform has already replaced.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace kr {

// Once a signal came, the held stretch ends within this, whatever it waits
// for: a service manager's stop timeout (systemd's 90 s by default) must not
// find the run still holding.
inline constexpr std::chrono::seconds kHoldBound{20};

class SignalHold {
 public:
  enum class Stake {
    kNow,       // held from the start
    kWhenSent,  // a signal ends the run at once until at_stake()
  };
  // Holds from here on; a signal the run ignores stays ignored. stopping is
  // called once, with the first signal that came, by notice() or at the end.
  explicit SignalHold(std::function<void(int signal)> stopping, Stake stake = Stake::kNow);
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release(); }

  // Calls stopping if a signal has come and it was not called yet: made
  // while waiting, so that the line comes as the signal does.
  void notice();
  // From here on a signal is held: the request that puts the session at
  // stake is about to go. Called more than once, it changes nothing.
  void at_stake();
  // A file of the run's own in dir_fd that must not outlive a signal that
  // ends the run during the hold or at its end: removed on the way out.
  void remove_on_signal_end(int dir_fd, std::string_view name);
  // The first signal that came during the hold, or 0.
  int held() const;
  // Once a signal came: kHoldBound after it, when the stretch must end.
  std::optional<std::chrono::steady_clock::time_point> must_end_by();
  // Ends the hold. A signal that came meanwhile then ends the process as it
  // would have at once: its default action, status 128 + its number.
  void release();

 private:
  static constexpr std::array<int, 3> kHeld = {SIGINT, SIGTERM, SIGHUP};
  std::function<void(int)> stopping_;
  std::array<struct sigaction, kHeld.size()> before_{};
  std::array<bool, kHeld.size()> installed_{};
  sigset_t mask_before_{};
  bool holding_ = true;
  bool said_ = false;
  std::optional<std::chrono::steady_clock::time_point> signal_seen_at_;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
std::string_view signal_name(int signal);

}  // namespace kr
