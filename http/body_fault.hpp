// Whether an answer's body came whole, and if not, why, in the client's words.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "http/tls_tap.hpp"
#include "http/transfer_state.hpp"

namespace kr {

// An HTTP/2 answer whose stream's end the tap did not see.
inline constexpr const char* kStreamUnseen = "the TLS tap did not see how its HTTP/2 stream ended";

// Why the body is not all there, or empty when it is: read to its end without
// an error, inflated to the end of the stream, as long as the head said, and,
// when its end was the connection's close, ended by TLS close_notify (a bare
// FIN is a truncation, RFC 8446 6.1). failure is libcurl's text for a code
// other than CURLE_OK.
std::string body_fault(const TransferState& state, CURLcode code, std::string_view failure,
                       bool h2);

// libcurl's own words for how an HTTP/2 stream ended, for a reset it kept
// silent about.
std::string stream_reset_text(const WireSeen& wire);

}  // namespace kr
