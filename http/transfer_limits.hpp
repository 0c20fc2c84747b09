// The time limits of getting a connection ready: name lookup and TCP connect
// together within kConnectLimit, then the TLS handshake within
// kHandshakeLimit. Fed by the transfer's libcurl callbacks; time is passed in,
// so tests need no clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kr {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr std::chrono::seconds kHandshakeLimit{10};

class ConnectLimits {
 public:
  // The transfer starts: the connect limit runs from here.
  explicit ConnectLimits(SteadyTime start) : connect_start_(start) {}

  // A socket opened after the request was ready belongs to libcurl's own
  // resend on a fresh connection, which gets limits of its own.
  void socket_opened(SteadyTime now);
  // TCP (and any proxy CONNECT) is done; a reused connection never gets here.
  void handshake_started(SteadyTime now);
  // The request is about to go out on a ready connection: no limit runs.
  void request_ready() { ready_ = true; }

  bool ready() const { return ready_; }
  // The cause when a limit has run out at now.
  std::optional<std::string> expired(SteadyTime now) const;

 private:
  SteadyTime connect_start_;
  std::optional<SteadyTime> handshake_start_;
  bool ready_ = false;
};

}  // namespace kr
