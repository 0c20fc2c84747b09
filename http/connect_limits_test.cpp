#include "http/connect_limits.hpp"

#include <gtest/gtest.h>

namespace kr {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kStart{seconds(1000)};

// The limits as a pass over the connection that began at t finds them.
Limit after_reading(ConnectLimits& limits, SteadyTime t) {
  limits.read_from(t);
  return limits.expired(t);
}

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
  EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(30) - milliseconds(1)));
  EXPECT_EQ(Limit::kConnect, after_reading(limits, kStart + seconds(30)));

  // Once the handshake starts only its own 10 s count.
  limits.handshake_started(kStart + seconds(29));
  EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(39) - milliseconds(1)));
  EXPECT_EQ(Limit::kHandshake, after_reading(limits, kStart + seconds(39)));

  // A ready connection: only the stall limit runs, from the request on.
  limits.request_ready(kStart + seconds(38));
  EXPECT_TRUE(limits.ready());
  EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(97)));
}

TEST(ConnectLimits, ReusedConnectionHasNoConnectLimit) {
  ConnectLimits limits(kStart);
  limits.request_ready(kStart);
  limits.answer_moved(kStart + seconds(30));
  EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(31)));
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
  EXPECT_EQ(Limit::kNone, after_reading(limits, resend + seconds(29)));
  EXPECT_EQ(Limit::kConnect, after_reading(limits, resend + seconds(30)));
  limits.handshake_started(resend + seconds(2));
  EXPECT_EQ(Limit::kNone, after_reading(limits, resend + seconds(11)));
  EXPECT_EQ(Limit::kHandshake, after_reading(limits, resend + seconds(12)));
}

TEST(ConnectLimits, SecondSocketBeforeTheRequestKeepsTheLimitsRunning) {
  // A second address tried while connecting is part of the same connect.
  ConnectLimits limits(kStart);
  limits.socket_opened(kStart + seconds(10));
  limits.socket_opened(kStart + seconds(20));
  EXPECT_EQ(Limit::kConnect, after_reading(limits, kStart + seconds(30)));
}

TEST(ConnectLimits, StallCountsFromTheLastPieceOfTheAnswer) {
  ConnectLimits limits(kStart);
  limits.request_ready(kStart);
  EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(60) - milliseconds(1)));
  EXPECT_EQ(Limit::kStall, after_reading(limits, kStart + seconds(60)));

  // A slow answer that keeps moving is never cut, however long it takes.
  ConnectLimits slow(kStart);
  slow.request_ready(kStart);
  for (int i = 1; i <= 100; ++i) {
    const SteadyTime t = kStart + seconds(59 * i);
    ASSERT_EQ(Limit::kNone, after_reading(slow, t)) << i;
    slow.answer_moved(t);
  }
  EXPECT_EQ(Limit::kStall, after_reading(slow, kStart + seconds(59 * 100 + 60)));
}

TEST(ConnectLimits, DeadlineEndsEveryPhase) {
  const SteadyTime deadline = kStart + seconds(3);
  ConnectLimits connecting(kStart, deadline);
  EXPECT_EQ(Limit::kNone, after_reading(connecting, deadline - milliseconds(1)));
  EXPECT_EQ(Limit::kDeadline, after_reading(connecting, deadline));

  ConnectLimits waiting(kStart, deadline);
  waiting.request_ready(kStart + seconds(1));
  waiting.answer_moved(deadline - milliseconds(1));
  EXPECT_EQ(Limit::kDeadline, after_reading(waiting, deadline));
  // A deadline already passed at the start ends the transfer at once.
  EXPECT_EQ(Limit::kDeadline, ConnectLimits(kStart, kStart - seconds(1)).expired(kStart));
}

TEST(ConnectLimits, ACutoffEndsAnAnswerThatKeepsMoving) {
  // Each piece comes well inside the stall limit; the caller's cutoff still
  // ends the transfer at its moment, and the earliest one given counts.
  ConnectLimits limits(kStart);
  limits.request_ready(kStart + seconds(1));
  limits.cut_off_at(kStart + seconds(25));
  limits.cut_off_at(kStart + seconds(40));
  for (int t = 2; t < 25; t += 5) {
    limits.answer_moved(kStart + seconds(t));
    EXPECT_EQ(Limit::kNone, after_reading(limits, kStart + seconds(t))) << t;
  }
  EXPECT_EQ(kStart + seconds(25), limits.next_check(kStart + seconds(24), milliseconds(5000)));
  EXPECT_EQ(Limit::kCutoff, after_reading(limits, kStart + seconds(25)));
  // A deadline that passed too counts first.
  ConnectLimits both(kStart, kStart + seconds(2));
  both.cut_off_at(kStart + seconds(1));
  EXPECT_EQ(Limit::kCutoff, after_reading(both, kStart + seconds(1)));
  EXPECT_EQ(Limit::kDeadline, after_reading(both, kStart + seconds(2)));
}

TEST(ConnectLimits, WhatArrivedIsReadBeforeALimitCounts) {
  // Stopped through the handshake's 10 s: the limit counts only once a pass
  // that began after it has read what the server sent meanwhile.
  ConnectLimits handshake(kStart);
  handshake.handshake_started(kStart);
  const SteadyTime resumed = kStart + seconds(12);
  EXPECT_EQ(Limit::kNone, handshake.expired(resumed));
  handshake.request_ready(resumed);  // that pass finished the handshake
  handshake.read_from(resumed);
  EXPECT_EQ(Limit::kNone, handshake.expired(resumed));

  // The deadline passes while the answer sits unread: read, it is used.
  const SteadyTime deadline = kStart + seconds(3);
  ConnectLimits waiting(kStart, deadline);
  waiting.request_ready(kStart);
  waiting.read_from(kStart + seconds(1));
  EXPECT_EQ(Limit::kNone, waiting.expired(deadline + seconds(5)));
  // A pass that began after the deadline and brought nothing ends it.
  waiting.read_from(deadline + seconds(5));
  EXPECT_EQ(Limit::kDeadline, waiting.expired(deadline + seconds(5)));

  // A stall past its 60 s ends at the first pass that brought nothing.
  ConnectLimits stalled(kStart);
  stalled.request_ready(kStart);
  EXPECT_EQ(Limit::kNone, stalled.expired(kStart + seconds(70)));
  stalled.answer_moved(kStart + seconds(70));
  stalled.read_from(kStart + seconds(70));
  EXPECT_EQ(Limit::kNone, stalled.expired(kStart + seconds(70)));
  EXPECT_EQ(Limit::kStall, after_reading(stalled, kStart + seconds(130)));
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
  // Never in the past; at once when a limit has passed, so that what came is read.
  EXPECT_EQ(kStart + seconds(95), limits.next_check(kStart + seconds(95), seconds(1)));
  ConnectLimits connecting(kStart);
  EXPECT_EQ(kStart + seconds(30),
            connecting.next_check(kStart + seconds(29) + milliseconds(990), milliseconds(50)));
}

}  // namespace kr
