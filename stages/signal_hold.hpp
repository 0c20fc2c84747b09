// SIGINT, SIGTERM and SIGHUP held over a stretch of a run that must not be
// cut: a grant that may rotate the stored refresh token, from its request
// until its answer is saved. Cut there, the run would leave on disk a token
// the identity platform has already replaced.
#pragma once

#include <signal.h>

#include <array>
#include <functional>
#include <string_view>

namespace kr {

class SignalHold {
 public:
  // Holds from here on; a signal the run ignores stays ignored. stopping is
  // called once, with the first signal that came, by notice() or at the end.
  explicit SignalHold(std::function<void(int signal)> stopping);
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release(); }

  // Calls stopping if a signal has come and it was not called yet: made
  // while waiting, so that the line comes as the signal does.
  void notice();
  // The first signal that came during the hold, or 0.
  int held() const;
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
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
std::string_view signal_name(int signal);

}  // namespace kr
