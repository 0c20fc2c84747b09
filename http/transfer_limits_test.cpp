#include "http/connect_limits.hpp"

#include <gtest/gtest.h>

namespace kr {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kStart{seconds(1000)};

std::string cause_at(const ConnectLimits& limits, SteadyTime t) {
  return limits.expired(t).value_or("");
}

}  // namespace

TEST(ConnectLimits, ConnectThenHandshake) {
  const std::string connect = "connect timeout: no connection after 30 s";
  const std::string handshake = "TLS handshake timeout";

  ConnectLimits limits(kStart);
  // Name lookup and TCP connect share the 30 s, counted from the start.
  limits.socket_opened(kStart + seconds(5));
  EXPECT_EQ("", cause_at(limits, kStart + seconds(30) - milliseconds(1)));
  EXPECT_EQ(connect, cause_at(limits, kStart + seconds(30)));

  // Once the handshake starts only its own 10 s count.
  limits.handshake_started(kStart + seconds(29));
  EXPECT_EQ("", cause_at(limits, kStart + seconds(39) - milliseconds(1)));
  EXPECT_EQ(handshake, cause_at(limits, kStart + seconds(39)));

  // A ready connection has no limit running.
  limits.request_ready();
  EXPECT_TRUE(limits.ready());
  EXPECT_EQ("", cause_at(limits, kStart + seconds(3600)));
}

TEST(ConnectLimits, ReusedConnectionNeverTimesOut) {
  ConnectLimits limits(kStart);
  limits.request_ready();
  EXPECT_EQ("", cause_at(limits, kStart + seconds(31)));
}

TEST(ConnectLimits, ResendOnAFreshConnectionGetsLimitsOfItsOwn) {
  ConnectLimits limits(kStart);
  limits.socket_opened(kStart);
  limits.handshake_started(kStart + seconds(1));
  limits.request_ready();
  // libcurl gives up the connection and opens another one 100 s later.
  const SteadyTime resend = kStart + seconds(100);
  limits.socket_opened(resend);
  EXPECT_FALSE(limits.ready());
  // Its connect limit runs from the new socket; the old handshake is forgotten.
  EXPECT_EQ("", cause_at(limits, resend + seconds(29)));
  EXPECT_EQ("connect timeout: no connection after 30 s", cause_at(limits, resend + seconds(30)));
  limits.handshake_started(resend + seconds(2));
  EXPECT_EQ("", cause_at(limits, resend + seconds(11)));
  EXPECT_EQ("TLS handshake timeout", cause_at(limits, resend + seconds(12)));
}

TEST(ConnectLimits, SecondSocketBeforeTheRequestKeepsTheLimitsRunning) {
  // A second address tried while connecting is part of the same connect.
  ConnectLimits limits(kStart);
  limits.socket_opened(kStart + seconds(10));
  limits.socket_opened(kStart + seconds(20));
  EXPECT_EQ("connect timeout: no connection after 30 s", cause_at(limits, kStart + seconds(30)));
}

}  // namespace kr
