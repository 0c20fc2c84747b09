#include "http/resend_rule.hpp"

#include "http/h2_frames.hpp"

namespace kr {

bool may_send_again(const AttemptSeen& attempt) {
  const WireSeen& wire = attempt.wire;
  // libcurl may try several more times after a refused stream or a
  // connection that died; a second refusal is this exchange's error instead.
  if (attempt.sends >= 2) return false;
  // A limit of ours or the body cap: the server is slow or its answer too
  // big, and sending it again would not change that.
  if (attempt.client_stopped) return false;
  // An answer began: whatever ended it, the server had the request.
  if (attempt.answer_began) return false;
  // Stopped before libcurl was let write any of it.
  if (attempt.stopped_unsent) return true;
  // Nothing of it went through the tap: a failed connect, handshake or
  // proxy, or a tap libcurl's calls pass by. What was written is known only
  // from what was seen, so it is not sent again.
  if (!wire.seen) return false;
  if (wire.h2) {
    // REFUSED_STREAM: the server did nothing with it (RFC 9113, 8.7).
    // libcurl resends it itself, but may not say so, and more than once.
    if (wire.reset == kH2RefusedStream) return true;
    // A GOAWAY whose last stream is below the request's: the server will not
    // process it (RFC 9113, 6.8); libcurl fails it instead.
    if (wire.stream != 0 && wire.goaway_last && *wire.goaway_last < wire.stream) return true;
  }
  // Any other reset code, HTTP_1_1_REQUIRED included, says nothing of
  // whether the request was acted on, so libcurl's HTTP/1.1 resend after it
  // is stopped; so is its resend after nghttp2 ended the session over the
  // server's protocol error, or after a broken record.
  //
  // A reused connection found closed before a byte of the request went out:
  // the server cannot have seen it. libcurl resends on a reused connection
  // also when the request had been written, which is stopped.
  return wire.reused && !wire.request_written;
}

}  // namespace kr
