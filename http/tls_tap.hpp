// What went over one TLS connection while an attempt used it, read from the
// plaintext libcurl hands OpenSSL and gets back from it. libcurl says nothing
// of most HTTP/2 frames (a REFUSED_STREAM on a reused connection, a RST_STREAM
// with NO_ERROR, which stream a GOAWAY spares), nor of how much of a request
// went out, nor whether the peer ended TLS with close_notify, so the client
// reads them from the wire itself.
//
// It sees anything only when the dynamic linker binds libcurl's calls of
// SSL_read, SSL_write and SSL_free to the program's own: tap_bound() checks
// that before the first exchange, and an attempt whose bytes the tap did not
// see is judged as one nothing is known of.
#pragma once

#include <cstdint>
#include <optional>

#include "http/h2_frames.hpp"

namespace kr {

struct WireSeen {
  bool seen = false;    // bytes of this attempt went through the tap
  bool reused = false;  // an earlier attempt the tap saw had used it
  bool h2 = false;
  // HTTP/1.1: a byte of the request went out; HTTP/2: its HEADERS frame did.
  bool request_written = false;
  std::uint32_t stream = 0;                  // HTTP/2: the stream it opened
  bool stream_ended = false;                 // END_STREAM came on it
  std::optional<std::uint32_t> reset;        // RST_STREAM's code on it, before its end
  std::optional<std::uint32_t> goaway_last;  // the lowest last stream id of a GOAWAY
  bool close_notify = false;                 // the peer's TLS close_notify came
};

// What one frame of the connection tells of the attempt, sent or received.
void see_sent_frame(WireSeen& seen, const H2Frame& frame);
void see_received_frame(WireSeen& seen, const H2Frame& frame);

// From now on, what the connection behind `ssl` (an OpenSSL SSL*) carries is
// written to `seen`, until tap_release(seen) or the connection ends.
void tap_attach(void* ssl, WireSeen* seen);
void tap_release(const WireSeen* seen);

// The dynamic linker binds SSL_read, SSL_write and SSL_free to the program's
// definitions, and OpenSSL's own are there to pass the calls on to. Whether
// libcurl's calls reach them too only its first connection's bytes can show.
bool tap_bound();

// From now on, TLS alerts on connections made from `ssl_ctx` (an OpenSSL
// SSL_CTX*) reach the tap, which marks a close_notify in the attempt's
// WireSeen. False: they cannot, and no close_notify is ever marked.
bool tap_watch_alerts(void* ssl_ctx);

}  // namespace kr
