#include "stages/poll_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/poll_rules.hpp"
#include "tests/tools/fake_clock.hpp"

namespace kr {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Not zero, so a schedule that forgets its start shows up.
const MonoTime kOrigin = MonoTime{} + 12345678ms;

struct Expect {
  bool poll;        // wait_for_next_poll's answer
  milliseconds at;  // the clock when it returned, from the start
};
Expect poll_at(milliseconds at) { return {true, at}; }
Expect end_at(milliseconds at) { return {false, at}; }

enum class Ending { kAnswer, kSlowDown, kNoAnswer };

struct Step {
  milliseconds ended_at;  // the poll ends: its answer arrived, or its failure
  Ending ending;
  Expect next;
};

struct Row {
  std::string name;
  std::chrono::seconds period;
  std::chrono::seconds lifetime;
  Expect first;
  std::vector<Step> steps;
};

constexpr Ending kAnswer = Ending::kAnswer;
constexpr Ending kSlow = Ending::kSlowDown;
constexpr Ending kNone = Ending::kNoAnswer;

TEST(PollSchedule, Table) {
  // Times in seconds from the start; each step is one poll's answer arriving.
  // clang-format off
  const Row rows[] = {
      {"polls on the ticks", 5s, 900s, poll_at(5s),
       {{5100ms, kAnswer, poll_at(10s)}, {10s, kAnswer, poll_at(15s)}, {19999ms, kAnswer, poll_at(20s)}}},
      // With ticks at 5, 10, 15, 20: a poll 5..11 is followed at once, and the
      // one after that waits for the tick at 15.
      {"overrun by one tick", 5s, 900s, poll_at(5s),
       {{11s, kAnswer, poll_at(11s)}, {12s, kAnswer, poll_at(15s)}, {15500ms, kAnswer, poll_at(20s)}}},
      // A poll 5..17 passes the ticks at 10 and 15: one poll at 17, the next at 20.
      {"overrun by two ticks", 5s, 900s, poll_at(5s),
       {{17s, kAnswer, poll_at(17s)}, {18s, kAnswer, poll_at(20s)}}},
      {"overrun to just before the next tick", 5s, 900s, poll_at(5s),
       {{17s, kAnswer, poll_at(17s)}, {19999ms, kAnswer, poll_at(20s)}}},
      {"end exactly on a tick", 5s, 900s, poll_at(5s),
       {{10s, kAnswer, poll_at(10s)}, {10s, kAnswer, poll_at(15s)}}},
      {"many ticks dropped", 5s, 900s, poll_at(5s),
       {{31s, kAnswer, poll_at(31s)}, {32s, kAnswer, poll_at(35s)}, {36s, kAnswer, poll_at(40s)}}},
      {"one-second period", 1s, 900s, poll_at(1s),
       {{1500ms, kAnswer, poll_at(2s)}, {3500ms, kAnswer, poll_at(3500ms)}, {3600ms, kAnswer, poll_at(4s)}}},
      // slow_down at 6: period 10 from then on, grid 16, 26, 36, 46, 56.
      {"slow_down", 5s, 900s, poll_at(5s),
       {{6s, kSlow, poll_at(16s)}, {16s, kAnswer, poll_at(26s)}, {27s, kAnswer, poll_at(36s)},
        {47s, kAnswer, poll_at(47s)}, {48s, kAnswer, poll_at(56s)}}},
      {"slow_down after an overrun drops the old grid", 5s, 900s, poll_at(5s),
       {{12s, kSlow, poll_at(22s)}, {22500ms, kAnswer, poll_at(32s)}}},
      {"slow_down twice adds up", 5s, 900s, poll_at(5s),
       {{5500ms, kSlow, poll_at(15500ms)}, {16s, kSlow, poll_at(31s)}, {31s, kAnswer, poll_at(46s)}}},
      // Lifetime 12: the tick at 15 never comes, the run ends at 12.
      {"lifetime between ticks", 5s, 12s, poll_at(5s),
       {{6s, kAnswer, poll_at(10s)}, {11s, kAnswer, end_at(12s)}}},
      {"lifetime on a tick", 5s, 15s, poll_at(5s),
       {{6s, kAnswer, poll_at(10s)}, {11s, kAnswer, end_at(15s)}}},
      {"lifetime shorter than the period", 5s, 3s, end_at(3s), {}},
      {"poll that ends after the lifetime", 5s, 12s, poll_at(5s),
       {{6s, kAnswer, poll_at(10s)}, {13s, kAnswer, end_at(13s)}}},
      {"overrun that lands before the lifetime still polls", 5s, 12s, poll_at(5s),
       {{11500ms, kAnswer, poll_at(11500ms)}, {11600ms, kAnswer, end_at(12s)}}},
      {"slow_down past the lifetime", 5s, 20s, poll_at(5s),
       {{10s, kSlow, end_at(20s)}}},
      // No answer at 5.5: period 10 from then on, grid 15.5, 25.5, ...
      {"no answer doubles the period", 5s, 900s, poll_at(5s),
       {{5500ms, kNone, poll_at(15500ms)}, {16s, kAnswer, poll_at(25500ms)},
        {36s, kAnswer, poll_at(36s)}, {37s, kAnswer, poll_at(45500ms)}}},
      {"each failure doubles again", 1s, 900s, poll_at(1s),
       {{1s, kNone, poll_at(3s)}, {3s, kNone, poll_at(7s)}, {7s, kNone, poll_at(15s)},
        {15s, kAnswer, poll_at(23s)}}},
      {"doubling stops at 60 s", 20s, 900s, poll_at(20s),
       {{20s, kNone, poll_at(60s)}, {60s, kNone, poll_at(120s)}, {120s, kNone, poll_at(180s)}}},
      {"30 s doubles to exactly 60 s", 30s, 900s, poll_at(30s),
       {{30s, kNone, poll_at(90s)}, {90s, kNone, poll_at(150s)}}},
      {"a period over 60 s stays", 90s, 900s, poll_at(90s),
       {{91s, kNone, poll_at(181s)}}},
      // A poll that failed at 17 after passing two ticks: the new grid starts at 17.
      {"no answer after an overrun", 5s, 900s, poll_at(5s),
       {{17s, kNone, poll_at(27s)}, {28s, kAnswer, poll_at(37s)}}},
      {"slow_down after a failure adds 5 s", 5s, 900s, poll_at(5s),
       {{5s, kNone, poll_at(15s)}, {15s, kSlow, poll_at(30s)}, {30s, kAnswer, poll_at(45s)}}},
      {"a failure after slow_down doubles", 5s, 900s, poll_at(5s),
       {{5s, kSlow, poll_at(15s)}, {15s, kNone, poll_at(35s)}}},
      {"slow_down past 60 s still adds 5 s", 40s, 900s, poll_at(40s),
       {{40s, kNone, poll_at(100s)}, {100s, kSlow, poll_at(165s)}}},
      {"no answer, next poll past the lifetime", 5s, 12s, poll_at(5s),
       {{6s, kNone, end_at(12s)}}},
      {"after the end nothing more is due", 5s, 7s, poll_at(5s),
       {{6s, kAnswer, end_at(7s)}, {8s, kAnswer, end_at(8s)}}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock clock(kOrigin);
    PollSchedule schedule(clock, row.period, row.lifetime);
    EXPECT_EQ(kOrigin + row.lifetime, schedule.deadline());

    EXPECT_EQ(row.first.poll, schedule.wait_for_next_poll());
    EXPECT_EQ(kOrigin + row.first.at, clock.now());
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = row.steps[i];
      clock.advance_to(kOrigin + step.ended_at);
      if (step.ending == kSlow) schedule.slow_down();
      if (step.ending == kNone) schedule.back_off();
      EXPECT_EQ(step.next.poll, schedule.wait_for_next_poll());
      EXPECT_EQ(kOrigin + step.next.at, clock.now());
    }
  }
}

TEST(PollSchedule, LateWakeUps) {
  // Woken 1 s late at 5: the poll began at 6, so the tick at 10 still comes.
  FakeClock clock(kOrigin);
  clock.oversleep_by(1s);
  PollSchedule schedule(clock, 5s, 900s);
  EXPECT_TRUE(schedule.wait_for_next_poll());
  EXPECT_EQ(kOrigin + 6s, clock.now());
  clock.advance_to(kOrigin + 7s);
  EXPECT_TRUE(schedule.wait_for_next_poll());
  EXPECT_EQ(kOrigin + 11s, clock.now());

  // A wake-up past the deadline starts no poll.
  FakeClock stopped(kOrigin);
  PollSchedule bounded(stopped, 5s, 12s);
  EXPECT_TRUE(bounded.wait_for_next_poll());
  stopped.advance_to(kOrigin + 6s);
  stopped.oversleep_by(3s);
  EXPECT_FALSE(bounded.wait_for_next_poll());
  EXPECT_EQ(kOrigin + 13s, stopped.now());
}

TEST(PollSchedule, HugeValuesSaturateInsteadOfStartingPollsAtOnce) {
  // The largest period and lifetime the rules allow: start + period overflows.
  FakeClock clock(kOrigin);
  PollSchedule schedule(clock, poll_period(9'223'372'036), code_lifetime("9223372036854775807"));
  EXPECT_EQ(MonoTime::max(), schedule.deadline());
  EXPECT_FALSE(schedule.wait_for_next_poll());
  EXPECT_EQ(MonoTime::max(), clock.now());

  FakeClock slow_clock(kOrigin);
  PollSchedule slowed(slow_clock, std::chrono::nanoseconds::max() - 1s, 900s);
  slowed.slow_down();
  EXPECT_EQ(std::chrono::nanoseconds::max(), slowed.period());
  EXPECT_FALSE(slowed.wait_for_next_poll());
  EXPECT_EQ(kOrigin + 900s, slow_clock.now());

  FakeClock failing_clock(kOrigin);
  PollSchedule failing(failing_clock, std::chrono::nanoseconds::max() - 1s, 900s);
  failing.back_off();
  EXPECT_EQ(std::chrono::nanoseconds::max() - 1s, failing.period());
  EXPECT_FALSE(failing.wait_for_next_poll());
  EXPECT_EQ(kOrigin + 900s, failing_clock.now());
}

}  // namespace
}  // namespace kr
