// What the callbacks of one transfer share with the session that runs it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "http/connect_limits.hpp"
#include "http/gzip_inflater.hpp"
#include "http/response_head.hpp"
#include "http/tls_tap.hpp"
#include "http/wait_policy.hpp"

namespace kr {

struct TransferState {
  CURL* easy;
  std::vector<curl_socket_t>* sockets;  // the session's open ones
  bool guarded;                         // the tap is bound: see CurlSession::guarded_
  ResponseHead head;
  bool answer_began = false;  // a byte of a head came
  bool body_decided = false;
  bool inflate_wanted = false;
  std::optional<GzipInflater> inflater;
  std::string body;
  size_t received = 0;  // body bytes as they came, before inflating
  bool over_body_limit = false;

  ConnectLimits limits;
  Limit limit_hit = Limit::kNone;
  WaitPolicy* wait = nullptr;  // the caller's, or null
  std::string cutoff_cause;    // the caller's cutoff's, once it gave one
  const char* error_buffer;    // libcurl's, empty until it records a failure
  // What a callback threw (memory ran out): the transfer is ended and this
  // rethrown once libcurl has returned.
  std::exception_ptr thrown;

  // Times libcurl had the request ready to go: more than once, it began an
  // attempt of its own, which was stopped; first_failure is what libcurl had
  // said of the first one by then.
  int requests_ready = 0;
  bool resend_stopped = false;
  std::string first_failure;
  WireSeen wire;
  bool tapped = false;          // the tap was given this attempt's connection
  bool stopped_unsent = false;  // stopped before libcurl wrote a byte of it

  TransferState(CURL* easy, std::vector<curl_socket_t>* sockets, bool guarded,
                std::optional<SteadyTime> deadline, const char* error_buffer)
      : easy(easy),
        sockets(sockets),
        guarded(guarded),
        limits(std::chrono::steady_clock::now(), deadline),
        error_buffer(error_buffer) {}

  // libcurl begins to send the request again inside this transfer (after a
  // REFUSED_STREAM, a connection that died, an HTTP_1_1_REQUIRED reset): the
  // resend rule is ours, so this attempt goes no further, and what the first
  // one left stays the transfer's.
  void stop_resend() {
    if (resend_stopped) return;
    resend_stopped = true;
    first_failure = error_buffer;
  }
};

// Keeps the tap from writing into a transfer's state once it is gone.
struct TapRelease {
  const WireSeen* wire;
  ~TapRelease() { tap_release(wire); }
};

}  // namespace kr
