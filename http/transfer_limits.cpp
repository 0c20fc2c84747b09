/*
 * Works out which of two time limits, if any, has run out: the handshake's replaces the connect's
 * once it starts, and a ready request stops both.
 */
#include "http/connect_limits.hpp"

namespace kr {

void ConnectLimits::socket_opened(SteadyTime now) {
  // Until the request is ready, another socket is part of the same connect and must not restart
  // its clock.
  if (!ready_) return;
  ready_ = false;
  connect_start_ = now;
  handshake_start_.reset();
}

void ConnectLimits::handshake_started(SteadyTime now) {
  handshake_start_ = now;
  ready_ = false;
}

std::optional<std::string> ConnectLimits::expired(SteadyTime now) const {
  if (ready_) return std::nullopt;
  if (handshake_start_) {
    if (now - *handshake_start_ < kHandshakeLimit) return std::nullopt;
    return "TLS handshake timeout";
  }
  if (now - connect_start_ < kConnectLimit) return std::nullopt;
  return "connect timeout: no connection after " + std::to_string(kConnectLimit.count()) + " s";
}

}  // namespace kr
