#include "session/lock_wait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/tools/fake_clock.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr MonoTime kStart{seconds(1000)};

// A fake clock that lets the other run go once time reaches release_at.
class ReleasingClock final : public Clock {
 public:
  ReleasingClock(std::optional<SessionLock>& holder, MonoTime release_at)
      : holder_(holder), release_at_(release_at) {}
  MonoTime now() override { return inner.now(); }
  void sleep_until(MonoTime t) override {
    inner.sleep_until(t);
    if (inner.now() >= release_at_) holder_.reset();
  }
  FakeClock inner{kStart};

 private:
  std::optional<SessionLock>& holder_;
  MonoTime release_at_;
};

class LockWait : public ::testing::Test {
 protected:
  LockWait() {
    std::string cause;
    holder_.emplace(*SessionLock::open(paths_, cause));
    waiter_.emplace(*SessionLock::open(paths_, cause));
    EXPECT_EQ(SessionLock::Attempt::kTaken, holder_->try_take(cause));
  }
  // Waits on clock; the instants the waiting line was said at.
  bool wait(Clock& clock, std::vector<MonoTime>& said,
            std::optional<MonoTime> give_up = std::nullopt,
            const LockPatience& patience = kSessionLockPatience) {
    return wait_for_lock(
        *waiter_, clock, patience, [&] { said.push_back(clock.now()); }, cause_,
        [give_up](std::string& why) {
          if (give_up) why = "given up";
          return give_up;
        });
  }

  testing::ScratchDir scratch_;
  SessionPaths paths_ = scratch_.paths();
  std::optional<SessionLock> holder_, waiter_;
  std::string cause_;
};

TEST_F(LockWait, AFreeLockIsTakenAtOnceWithoutALine) {
  holder_.reset();
  FakeClock clock(kStart);
  std::vector<MonoTime> said;
  EXPECT_TRUE(wait(clock, said)) << cause_;
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(kStart, clock.now());
}

TEST_F(LockWait, ItGivesUpAtTheMomentItIsGiven) {
  FakeClock clock(kStart);
  std::vector<MonoTime> said;
  EXPECT_FALSE(wait(clock, said, kStart + seconds(20)));
  EXPECT_EQ("given up", cause_);
  EXPECT_EQ(kStart + seconds(20), clock.now());
  // A lock free by then is still taken.
  holder_.reset();
  EXPECT_TRUE(wait(clock, said, kStart + seconds(20))) << cause_;
}

TEST_F(LockWait, AShortWaitSaysNothing) {
  ReleasingClock clock(holder_, kStart + milliseconds(900));
  std::vector<MonoTime> said;
  EXPECT_TRUE(wait(clock, said)) << cause_;
  EXPECT_TRUE(said.empty());
  EXPECT_LT(clock.now(), kStart + milliseconds(920));
}

TEST_F(LockWait, ALongerWaitSaysSoOnceAfterASecond) {
  ReleasingClock clock(holder_, kStart + seconds(30));
  std::vector<MonoTime> said;
  EXPECT_TRUE(wait(clock, said)) << cause_;
  EXPECT_EQ(std::vector<MonoTime>{kStart + seconds(1)}, said);
  EXPECT_LT(clock.now(), kStart + seconds(30) + milliseconds(20));
}

TEST_F(LockWait, GivesUpAfterSixtySeconds) {
  FakeClock clock(kStart);
  std::vector<MonoTime> said;
  EXPECT_FALSE(wait(clock, said));
  EXPECT_EQ("could not lock " + paths_.lock + ": another kr-signin run has held it for 60 seconds",
            cause_);
  EXPECT_EQ(std::vector<MonoTime>{kStart + seconds(1)}, said);
  EXPECT_EQ(kStart + seconds(60), clock.now());
  // Still the other run's.
  std::string cause;
  EXPECT_EQ(SessionLock::Attempt::kBusy, waiter_->try_take(cause));
}

// The kept tokens' saves: a short wait that never says it waits.
TEST_F(LockWait, AWaitWithoutANoticeSaysNothingUpToItsOwnLimit) {
  const LockPatience silent{.limit = seconds(2), .notice = std::nullopt};
  FakeClock clock(kStart);
  std::vector<MonoTime> said;
  EXPECT_FALSE(wait(clock, said, std::nullopt, silent));
  EXPECT_EQ("could not lock " + paths_.lock + ": another kr-signin run has held it for 2 seconds",
            cause_);
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(kStart + seconds(2), clock.now());

  ReleasingClock released(holder_, kStart + milliseconds(1500));
  EXPECT_TRUE(wait(released, said, std::nullopt, silent)) << cause_;
  EXPECT_TRUE(said.empty());
  EXPECT_LT(released.now(), kStart + milliseconds(1520));
}

TEST_F(LockWait, AWaiterStoppedPastTheLimitTriesOnceMore) {
  // Stopped for 70 s in its first sleep, while the other run finished.
  ReleasingClock clock(holder_, kStart + seconds(1));
  clock.inner.oversleep_by(seconds(70));
  std::vector<MonoTime> said;
  EXPECT_TRUE(wait(clock, said)) << cause_;
  EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace kr
