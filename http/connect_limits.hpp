// The limits of one transfer, from connecting on: name lookup and TCP connect together within
// kConnectLimit, the TLS handshake within kHandshakeLimit, then each next
// piece of the answer within kStallLimit; the caller's deadline, if any, over
// all of it; and the body's size. Fed by the transfer's libcurl callbacks;
// time is passed in, so tests need no clock.
//
// A limit runs out only once what had arrived by its moment has been read: a
// process stopped (SIGSTOP, a suspended machine) past a limit while the answer
// or the server's half of the handshake came is not timed out for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "http/http_types.hpp"

namespace kr {

inline constexpr std::chrono::seconds kConnectLimit{30};
inline constexpr std::chrono::seconds kHandshakeLimit{10};
inline constexpr std::chrono::seconds kStallLimit{60};
// An answer's body, counted after inflating.
inline constexpr size_t kBodyLimit = size_t{8} << 20;

enum class Limit { kNone, kConnect, kHandshake, kStall, kDeadline, kCutoff };

// How a client error names the limit that ended the transfer (a cutoff's
// cause is the caller's).
std::string limit_cause(Limit limit);

class ConnectLimits {
 public:
  // The transfer starts: the connect limit runs from here.
  explicit ConnectLimits(SteadyTime start, std::optional<SteadyTime> deadline = std::nullopt)
      : connect_start_(start), deadline_(deadline), read_until_(start) {}

  // A socket opened after the request was ready belongs to libcurl's own
  // resend on a fresh connection, which gets limits of its own.
  void socket_opened(SteadyTime now);
  // TCP (and any proxy CONNECT) is done; a reused connection never gets here.
  void handshake_started(SteadyTime now);
  // The request is about to go out on a ready connection: from now on the
  // answer has kStallLimit for each next piece.
  void request_ready(SteadyTime now);
  // A line of the head or a piece of the body arrived.
  void answer_moved(SteadyTime now) { last_moved_ = now; }
  // A pass over the connection that began at `began` has read all that had
  // arrived by then.
  void read_from(SteadyTime began) { read_until_ = std::max(read_until_, began); }

  // The caller's cutoff (HttpRequest::cutoff); the earliest one given counts.
  void cut_off_at(SteadyTime at) { cutoff_ = cutoff_ ? std::min(*cutoff_, at) : at; }

  bool ready() const { return ready_; }
  // Which limit has run out at now; the deadline counts first, then the cutoff.
  Limit expired(SteadyTime now) const;
  // When the running limits next need a look, at the latest at now + at_most:
  // at once when one has passed, so that what arrived is read.
  SteadyTime next_check(SteadyTime now, std::chrono::milliseconds at_most) const;

 private:
  // The limit of the phase the transfer is in, and when it runs out.
  std::pair<Limit, SteadyTime> phase_limit() const;
  // A limit whose moment is past and what had arrived by then read.
  bool run_out(SteadyTime moment, SteadyTime now) const {
    return now >= moment && read_until_ >= moment;
  }

  SteadyTime connect_start_;
  std::optional<SteadyTime> handshake_start_;
  bool ready_ = false;
  SteadyTime last_moved_{};
  std::optional<SteadyTime> deadline_;
  std::optional<SteadyTime> cutoff_;
  SteadyTime read_until_;  // nothing had arrived when the transfer started
};

}  // namespace kr
