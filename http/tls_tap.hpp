// What went over one TLS connection while an attempt used it, read from the
// plaintext libcurl hands OpenSSL and gets back from it. libcurl 7.88 says
// nothing of most HTTP/2 frames (a REFUSED_STREAM on a reused connection, a
// RST_STREAM with NO_ERROR, which stream a GOAWAY spares) nor of how much of
// a request went out, so the client reads them from the wire itself.
#pragma once

#include <cstdint>
#include <optional>

#include "http/h2_frames.hpp"

namespace kr {

struct WireSeen {
  bool seen = false;    // the connection passed through the tap
  bool reused = false;  // an earlier attempt had used it
  bool h2 = false;
  // HTTP/1.1: a byte of the request went out; HTTP/2: its HEADERS frame did.
  bool request_written = false;
  std::uint32_t stream = 0;                  // HTTP/2: the stream it opened
  bool stream_ended = false;                 // END_STREAM came on it
  std::optional<std::uint32_t> reset;        // RST_STREAM's code on it, before its end
  std::optional<std::uint32_t> goaway_last;  // the lowest last stream id of a GOAWAY
};

// What one frame of the connection tells of the attempt, sent or received.
void see_sent_frame(WireSeen& seen, const H2Frame& frame);
void see_received_frame(WireSeen& seen, const H2Frame& frame);

// From now on, what the connection behind `ssl` (an OpenSSL SSL*) carries is
// written to `seen`, until tap_release(seen) or the connection ends.
void tap_attach(void* ssl, WireSeen* seen);
void tap_release(const WireSeen* seen);

}  // namespace kr
