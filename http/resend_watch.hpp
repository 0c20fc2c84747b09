// What libcurl's debug callback tells about sending one request again over
// HTTP/2. libcurl 7.88 ends a request the same way (a CURLE_HTTP2 without a
// message, or a resend of its own on a reused connection) whether the server
// refused it unprocessed (GOAWAY, REFUSED_STREAM) or nghttp2 ended the session
// over the server's protocol error (a PUSH_PROMISE, a WINDOW_UPDATE of 0), after
// which the server may have acted on it. Its info text and the TLS records it
// traces tell the two apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kr {

class ResendWatch {
 public:
  // One CURLINFO_TEXT line, line end or not. `failed`: libcurl has recorded a
  // failure of the transfer (its error buffer is no longer empty).
  void see_text(std::string_view line, bool failed);
  // A TLS record (CURLINFO_SSL_DATA_OUT or _IN) went out or came in.
  void see_record(bool outgoing);

  // After the request's stream opened, a GOAWAY named an earlier stream as
  // the last the server processes (RFC 9113, 6.8): the request may go again.
  bool request_unprocessed() const { return unprocessed_; }

  // libcurl has begun to send again a request whose HTTP/2 session nghttp2
  // ended itself, with the connection sound and no refusal from the server.
  bool resend_unsound() const { return unsound_; }

 private:
  // Of the attempt under way: libcurl's own resend starts another.
  std::optional<std::uint32_t> stream_;
  bool unprocessed_ = false;
  bool refused_ = false;   // REFUSED_STREAM, as libcurl says on a fresh connection
  bool heard_ = false;     // a record came in since the stream opened
  bool answered_ = false;  // and the last record went out after it
  bool unsound_ = false;
};

}  // namespace kr
