#include "signals/signal_hold.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kr {
namespace {

std::string killed_by(int signal) { return "signal " + std::to_string(signal); }

// The signals these cases send, at their default action and unblocked: a
// runner started by a shell's `&` inherits SIGINT ignored, one under nohup
// SIGHUP, and a hold rightly keeps an ignore it finds. A case that wants
// one ignored says so itself.
void as_a_foreground_program() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What a child that ran body ended with: "exit N" or "signal N".
// Each body runs in its own process: a hold acts on the whole process.
std::string ends_with(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    as_a_foreground_program();
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

bool disposition_is(int signal, void (*handler)(int)) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler == handler;
}

TEST(SignalHold, HeldUntilTheEndThenActedOn) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_name(signal));
    EXPECT_EQ(killed_by(signal), ends_with([signal] {
                int said = 0;
                SignalHold hold([&](int s) { said = s == signal ? said + 1 : 100; });
                ::raise(signal);
                // Another kind is held too; the first decides.
                ::raise(signal == SIGTERM ? SIGINT : SIGTERM);
                if (hold.held() != signal) return 2;
                hold.notice();
                hold.notice();
                if (said != 1) return 3;
                hold.release();
                return 4;  // not reached
              }));
  }
}

TEST(SignalHold, TheStoppingLineComesAtTheEndWhenNobodyAskedBefore) {
  int pipe_ends[2];
  ASSERT_EQ(0, ::pipe(pipe_ends));
  EXPECT_EQ(killed_by(SIGTERM), ends_with([&] {
              ssize_t said = 0;
              SignalHold hold([&](int s) { said = ::write(pipe_ends[1], &s, sizeof s); });
              ::raise(SIGTERM);
              return 0;  // the hold ends on the way out
            }));
  ::close(pipe_ends[1]);
  int said = 0;
  EXPECT_EQ(static_cast<ssize_t>(sizeof said), ::read(pipe_ends[0], &said, sizeof said));
  EXPECT_EQ(SIGTERM, said);
  ::close(pipe_ends[0]);
}

TEST(SignalHold, ASecondOfTheSameKindEndsAtOnce) {
  EXPECT_EQ(killed_by(SIGINT), ends_with([] {
              SignalHold hold([](int) {});
              ::raise(SIGINT);
              ::raise(SIGINT);
              return 1;  // not reached
            }));
}

TEST(SignalHold, NothingHeldLeavesTheRunAsItWas) {
  EXPECT_EQ("exit 0", ends_with([] {
              ::signal(SIGHUP, SIG_IGN);  // as under nohup
              bool said = false;
              {
                SignalHold hold([&](int) { said = true; });
                ::raise(SIGHUP);
                if (hold.held() != 0) return 1;
              }
              if (said) return 2;
              if (!disposition_is(SIGHUP, SIG_IGN) || !disposition_is(SIGTERM, SIG_DFL)) return 3;
              return 0;
            }));
  // After the hold a signal acts at once again.
  EXPECT_EQ(killed_by(SIGTERM), ends_with([] {
              {
                SignalHold hold([](int) {});
              }
              ::raise(SIGTERM);
              return 1;
            }));
}

TEST(SignalHold, UntilTheRequestGoesASignalEndsTheRunAtOnce) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_name(signal));
    EXPECT_EQ(killed_by(signal), ends_with([signal] {
                bool said = false;
                SignalHold hold([&](int) { said = true; }, SignalHold::Stake::kWhenSent);
                ::raise(signal);
                return said ? 1 : 2;  // not reached
              }));
  }
  // Once it went, the same signal is held until the end.
  EXPECT_EQ("exit 0", ends_with([] {
              SignalHold hold([](int) {}, SignalHold::Stake::kWhenSent);
              hold.at_stake();
              ::raise(SIGTERM);
              ::_exit(hold.held() == SIGTERM ? 0 : 1);  // before the release acts on it
              return 2;
            }));
}

TEST(SignalHold, ItMustEndWithinItsBoundOfTheSignal) {
  EXPECT_EQ("exit 0", ends_with([] {
              SignalHold hold([](int) {});
              if (hold.must_end_by()) return 1;
              ::raise(SIGHUP);
              // Timed as the run first looks, and the same at every later look.
              const auto before = std::chrono::steady_clock::now();
              const std::optional<std::chrono::steady_clock::time_point> by = hold.must_end_by();
              const auto after = std::chrono::steady_clock::now();
              if (!by || *by < before + kHoldBound || *by > after + kHoldBound) return 2;
              if (hold.must_end_by() != by) return 4;
              ::_exit(0);  // before the release acts on it
              return 3;
            }));
}

TEST(SignalHold, AGoneReaderCostsNothingUntilTheEnd) {
  // The write fails with EPIPE inside; SIGPIPE, at its default, ends the
  // process once the hold is over, as the write would have.
  EXPECT_EQ(killed_by(SIGPIPE), ends_with([] {
              int ends[2];
              if (::pipe(ends) != 0) return 1;
              ::close(ends[0]);
              ::signal(SIGPIPE, SIG_DFL);
              {
                SignalHold hold([](int) {});
                if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) return 2;
              }
              return 3;
            }));
}

}  // namespace
}  // namespace kr
