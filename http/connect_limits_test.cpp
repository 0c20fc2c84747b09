#include "http/connect_limits.hpp"

#include <gtest/gtest.h>

namespace kr {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kStart{seconds(1000)};

}  // namespace

TEST(ConnectLimits, Causes) {
  EXPECT_EQ("connect timeout: no connection after 30 s", limit_cause(Limit::kConnect));
  EXPECT_EQ("TLS handshake timeout", limit_cause(Limit::kHandshake));
  EXPECT_EQ("no answer for 60 s", limit_cause(Limit::kStall));
}

TEST(ConnectLimits, ConnectThenHandshake) {
  ConnectLimits limits(kStart);
  // Name lookup and TCP connect share the 30 s, counted from the start.
  limits.socket_opened(kStart + seconds(5));
  EXPECT_EQ(Limit::kNone, limits.expired(kStart + seconds(30) - milliseconds(1)));
  EXPECT_EQ(Limit::kConnect, limits.expired(kStart + seconds(30)));

  // Once the handshake starts only its own 10 s count.
  limits.handshake_started(kStart + seconds(29));
  EXPECT_EQ(Limit::kNone, limits.expired(kStart + seconds(39) - milliseconds(1)));
  EXPECT_EQ(Limit::kHandshake, limits.expired(kStart + seconds(39)));

  // A ready connection: only the stall limit runs, from the request on.
  limits.request_ready(kStart + seconds(38));
  EXPECT_TRUE(limits.ready());
  EXPECT_EQ(Limit::kNone, limits.expired(kStart + seconds(97)));
}

TEST(ConnectLimits, ReusedConnectionHasNoConnectLimit) {
  ConnectLimits limits(kStart);
  limits.request_ready(kStart);
  limits.answer_moved(kStart + seconds(30));
  EXPECT_EQ(Limit::kNone, limits.expired(kStart + seconds(31)));
}

TEST(ConnectLimits, ResendOnAFreshConnectionGetsLimitsOfItsOwn) {
  ConnectLimits limits(kStart);
  limits.socket_opened(kStart);
  limits.handshake_started(kStart + seconds(1));
  limits.request_ready(kStart + seconds(2));
  // libcurl gives up the connection and opens another one 50 s later.
  const SteadyTime resend = kStart + seconds(50);
  limits.socket_opened(resend);
  EXPECT_FALSE(limits.ready());
  // Its connect limit runs from the new socket; the old handshake is forgotten.
  EXPECT_EQ(Limit::kNone, limits.expired(resend + seconds(29)));
  EXPECT_EQ(Limit::kConnect, limits.expired(resend + seconds(30)));
  limits.handshake_started(resend + seconds(2));
  EXPECT_EQ(Limit::kNone, limits.expired(resend + seconds(11)));
  EXPECT_EQ(Limit::kHandshake, limits.expired(resend + seconds(12)));
}

TEST(ConnectLimits, SecondSocketBeforeTheRequestKeepsTheLimitsRunning) {
  // A second address tried while connecting is part of the same connect.
  ConnectLimits limits(kStart);
  limits.socket_opened(kStart + seconds(10));
  limits.socket_opened(kStart + seconds(20));
  EXPECT_EQ(Limit::kConnect, limits.expired(kStart + seconds(30)));
}

TEST(ConnectLimits, StallCountsFromTheLastPieceOfTheAnswer) {
  ConnectLimits limits(kStart);
  limits.request_ready(kStart);
  EXPECT_EQ(Limit::kNone, limits.expired(kStart + seconds(60) - milliseconds(1)));
  EXPECT_EQ(Limit::kStall, limits.expired(kStart + seconds(60)));

  // A slow answer that keeps moving is never cut, however long it takes.
  ConnectLimits slow(kStart);
  slow.request_ready(kStart);
  for (int i = 1; i <= 100; ++i) {
    const SteadyTime t = kStart + seconds(59 * i);
    ASSERT_EQ(Limit::kNone, slow.expired(t)) << i;
    slow.answer_moved(t);
  }
  EXPECT_EQ(Limit::kStall, slow.expired(kStart + seconds(59 * 100 + 60)));
}

TEST(ConnectLimits, DeadlineEndsEveryPhase) {
  const SteadyTime deadline = kStart + seconds(3);
  ConnectLimits connecting(kStart, deadline);
  EXPECT_EQ(Limit::kNone, connecting.expired(deadline - milliseconds(1)));
  EXPECT_EQ(Limit::kDeadline, connecting.expired(deadline));

  ConnectLimits waiting(kStart, deadline);
  waiting.request_ready(kStart + seconds(1));
  waiting.answer_moved(deadline - milliseconds(1));
  EXPECT_EQ(Limit::kDeadline, waiting.expired(deadline));
  // A deadline already passed at the start ends the transfer at once.
  EXPECT_EQ(Limit::kDeadline, ConnectLimits(kStart, kStart - seconds(1)).expired(kStart));
}

TEST(ConnectLimits, NextCheckIsWhenALimitRunsOut) {
  ConnectLimits limits(kStart, kStart + seconds(90));
  EXPECT_EQ(kStart + milliseconds(50), limits.next_check(kStart, milliseconds(50)));
  limits.request_ready(kStart);
  EXPECT_EQ(kStart + seconds(1), limits.next_check(kStart, seconds(1)));
  EXPECT_EQ(kStart + seconds(60),
            limits.next_check(kStart + seconds(59) + milliseconds(500), seconds(1)));
  limits.answer_moved(kStart + seconds(80));
  EXPECT_EQ(kStart + seconds(90),
            limits.next_check(kStart + seconds(89) + milliseconds(700), seconds(1)));
  // Never in the past.
  EXPECT_EQ(kStart + seconds(95), limits.next_check(kStart + seconds(95), seconds(1)));
}

}  // namespace kr
