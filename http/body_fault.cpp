#include "http/body_fault.hpp"

#include <cstdint>

#include "http/h2_frames.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

// Why an answer is not taken for whole, in the client's words.
constexpr const char* kInvalidLength = "its Content-Length is not a valid length";
constexpr const char* kNoCloseNotify =
    "its end was the connection's close, without TLS close_notify";
constexpr const char* kCloseUnseen =
    "its end was the connection's close, which this build cannot tell from a cut";

}  // namespace

std::string body_fault(const TransferState& state, CURLcode code, std::string_view failure,
                       bool h2) {
  if (code != CURLE_OK) return std::string(failure);
  const ContentLength length = state.head.content_length();
  if (length.invalid) return kInvalidLength;
  if (state.inflater && state.received > 0 && !state.inflater->complete()) {
    return state.inflater->failed() ? "the gzip stream is corrupt" : "the gzip stream ended early";
  }
  const long status = state.head.status();
  if (status == 204 || status == 304) return {};
  if (const auto coding = state.head.field("Transfer-Encoding")) {
    // Chunked last: the chunks say where it ends. Any other last coding
    // leaves the end to the connection's close.
    const std::string_view codings = *coding;
    const size_t comma = codings.rfind(',');
    const std::string_view last =
        trim_blanks(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
    if (equals_ignoring_ascii_case(last, "chunked")) return {};
  } else if (length.value) {
    if (state.received >= *length.value) return {};
    return "fewer bytes came than its Content-Length said";
  }
  if (h2) return {};  // the stream's end, judged from the tap's frames
  if (!state.guarded) return kCloseUnseen;
  return state.wire.close_notify ? std::string() : kNoCloseNotify;
}

std::string stream_reset_text(const WireSeen& wire) {
  const std::uint32_t code = wire.reset.value_or(0);
  return "HTTP/2 stream " + std::to_string(wire.stream) +
         " was not closed cleanly: " + h2_error_name(code) + " (err " + std::to_string(code) + ")";
}

}  // namespace kr
