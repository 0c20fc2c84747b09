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
    case Limit::kCutoff:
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

std::pair<Limit, SteadyTime> ConnectLimits::phase_limit() const {
  if (ready_) return {Limit::kStall, last_moved_ + kStallLimit};
  if (handshake_start_) return {Limit::kHandshake, *handshake_start_ + kHandshakeLimit};
  return {Limit::kConnect, connect_start_ + kConnectLimit};
}

Limit ConnectLimits::expired(SteadyTime now) const {
  if (deadline_ && run_out(*deadline_, now)) return Limit::kDeadline;
  if (cutoff_ && run_out(*cutoff_, now)) return Limit::kCutoff;
  const auto [limit, moment] = phase_limit();
  return run_out(moment, now) ? limit : Limit::kNone;
}

SteadyTime ConnectLimits::next_check(SteadyTime now, std::chrono::milliseconds at_most) const {
  SteadyTime next = std::min(now + at_most, phase_limit().second);
  if (deadline_) next = std::min(next, *deadline_);
  if (cutoff_) next = std::min(next, *cutoff_);
  return std::max(next, now);
}

}  // namespace kr
