#include "signals/signal_hold.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <csignal>

#include "report/exit_status.hpp"

namespace kr {
namespace {

// Written by the handler, read by the run; one hold at a time. The handler
// may run on any thread (libcurl's resolver thread too), where only a
// lock-free atomic is safe to share.
std::atomic<int> first_signal{0};
std::atomic<int> seen{0};  // a bit per signal that came
// Until the session is at stake a signal ends the run as it would outside.
std::atomic<int> at_stake_now{1};
static_assert(std::atomic<int>::is_always_lock_free);
bool holding_now = false;
// remove_on_signal_end's file; read by the handler, so fixed storage.
int litter_dir = -1;
char litter_name[256];

int bit_of(int signal) { return signal == SIGINT ? 1 : signal == SIGTERM ? 2 : 4; }

// The signal's default action: the end of the process, or, where that does
// nothing (the first process of a PID namespace), the status a shell would
// show for it. Async-signal-safe.
[[noreturn]] void end_with(int signal) {
  if (litter_dir >= 0) ::unlinkat(litter_dir, litter_name, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(ended_by_signal(signal));
}

extern "C" void on_signal(int signal) {
  // The second of a kind is the caller insisting: it ends the run now, as
  // the signal would have. Only async-signal-safe calls in here.
  if (at_stake_now.load() == 0 || (seen.fetch_or(bit_of(signal)) & bit_of(signal)) != 0) {
    end_with(signal);
  }
  int none = 0;
  first_signal.compare_exchange_strong(none, signal);
}

}  // namespace

SignalHold::SignalHold(std::function<void(int)> stopping, Stake stake)
    : stopping_(std::move(stopping)) {
  assert(!holding_now);
  holding_now = true;
  first_signal = 0;
  seen = 0;
  litter_dir = -1;
  at_stake_now = stake == Stake::kNow ? 1 : 0;
  // A write to a pipe whose reader has gone fails with EPIPE in here; the
  // signal it raises waits for the end of the hold, so a lost "stopping"
  // line cannot cost the session either.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &mask_before_);

  struct sigaction hold {};
  hold.sa_handler = on_signal;
  hold.sa_flags = SA_RESTART;
  sigemptyset(&hold.sa_mask);
  for (const int signal : kHeld) sigaddset(&hold.sa_mask, signal);
  for (size_t i = 0; i < kHeld.size(); ++i) {
    ::sigaction(kHeld[i], nullptr, &before_[i]);
    if (before_[i].sa_handler == SIG_IGN) continue;  // nohup, a background job
    installed_[i] = ::sigaction(kHeld[i], &hold, nullptr) == 0;
  }
}

void SignalHold::notice() {
  if (!holding_ || said_ || first_signal == 0) return;
  said_ = true;
  stopping_(first_signal);
}

void SignalHold::at_stake() {
  if (holding_) at_stake_now = 1;
}

int SignalHold::held() const { return holding_ ? first_signal.load() : 0; }

std::optional<std::chrono::steady_clock::time_point> SignalHold::must_end_by() {
  if (held() == 0) return std::nullopt;
  // Timed when first seen, not in the handler (a preloaded clock such as
  // libfaketime's is no async-signal-safe call): the waits that ask wake as
  // a signal comes, or within a second.
  if (!signal_seen_at_) signal_seen_at_ = std::chrono::steady_clock::now();
  return *signal_seen_at_ + kHoldBound;
}

void SignalHold::release() {
  if (!holding_) return;
  notice();
  // Dispositions first: a signal that comes from here on acts at once, so
  // none can slip in between the last look and the end.
  for (size_t i = 0; i < kHeld.size(); ++i) {
    if (installed_[i]) ::sigaction(kHeld[i], &before_[i], nullptr);
  }
  holding_now = false;
  at_stake_now = 1;
  const int signal = first_signal;
  if (signal != 0) {
    if (!said_) stopping_(signal);
    holding_ = false;
    end_with(signal);
  }
  holding_ = false;
  litter_dir = -1;
  ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
}

void SignalHold::remove_on_signal_end(int dir_fd, std::string_view name) {
  if (!holding_ || name.size() >= sizeof litter_name) return;
  name.copy(litter_name, name.size());
  litter_name[name.size()] = '\0';
  litter_dir = dir_fd;
}

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace kr
