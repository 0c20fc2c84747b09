#include "clock/clock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

namespace kr {
namespace {

using namespace std::chrono_literals;

extern "C" void ignore_signal(int) {}

TEST(SteadyClock, SleepsToTheTargetThroughSignals) {
  // A handler without SA_RESTART makes each signal end nanosleep with EINTR.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
  itimerval every_20ms{{0, 20'000}, {0, 20'000}};
  itimerval stop{};
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_20ms, nullptr));

  SteadyClock clock;
  const MonoTime target = clock.now() + 300ms;
  clock.sleep_until(target);
  const MonoTime woke = clock.now();

  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(woke, target);

  // A target in the past returns at once, without sleeping a period.
  clock.sleep_until(woke - 1h);
  EXPECT_LT(clock.now() - woke, 1s);
}

}  // namespace
}  // namespace kr
