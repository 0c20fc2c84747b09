/*
 * Keeps the phase of a transfer in two members: ready_ selects the stall limit, otherwise a set
 * handshake_start_ selects the handshake limit, otherwise the connect limit runs.
 */
#include "http/connect_limits.hpp"

#include <algorithm>

namespace kr {

std::string limit_cause(Limit limit) {
  switch (limit) {
    case Limit::kConnect:
      return "connect timeout: no connection after " + std::to_string(kConnectLimit.count()) + " s";
    case Limit::kHandshake:
      return "TLS handshake timeout";
    case Limit::kStall:
      return "no answer for " + std::to_string(kStallLimit.count()) + " s";
    case Limit::kDeadline:
      return "deadline passed";
    case Limit::kNone:
      break;
  }
  return {};
}

void ConnectLimits::socket_opened(SteadyTime now) {
  // Another address tried during the same connect must not restart its 30 s.
  if (!ready_) return;
  ready_ = false;
  connect_start_ = now;
  // Left set, the old start would make expired() judge the new connect by the handshake limit.
  handshake_start_.reset();
}

void ConnectLimits::handshake_started(SteadyTime now) {
  handshake_start_ = now;
  ready_ = false;
}

void ConnectLimits::request_ready(SteadyTime now) {
  ready_ = true;
  last_moved_ = now;
}

// Reaching a limit exactly counts as expired: a handshake begun at 29 s fails at 39 s.
Limit ConnectLimits::expired(SteadyTime now) const {
  if (deadline_ && now >= *deadline_) return Limit::kDeadline;
  if (ready_) return now - last_moved_ < kStallLimit ? Limit::kNone : Limit::kStall;
  if (handshake_start_) {
    return now - *handshake_start_ < kHandshakeLimit ? Limit::kNone : Limit::kHandshake;
  }
  return now - connect_start_ < kConnectLimit ? Limit::kNone : Limit::kConnect;
}

SteadyTime ConnectLimits::next_check(SteadyTime now, std::chrono::milliseconds at_most) const {
  SteadyTime next = now + at_most;
  if (deadline_) next = std::min(next, *deadline_);
  if (ready_) next = std::min(next, last_moved_ + kStallLimit);
  return std::max(next, now);
}

}  // namespace kr
