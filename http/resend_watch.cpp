#include "http/resend_watch.hpp"

#include <charconv>

namespace kr {
namespace {

// libcurl 7.88's own words (http2.c, transfer.c), each at the start of its
// line, where no text a server chose stands. Should a later libcurl change
// them, nothing matches: we resend nothing, libcurl's resends go unchecked,
// and the end-to-end rows for these faults say so.
constexpr std::string_view kStreamOpened = "Using Stream ID: ";  // 3 (easy handle 0x...)
// "recveived GOAWAY, error=0, last_stream=1": its spelling; any first word.
constexpr std::string_view kGoaway = " GOAWAY, error=";
constexpr std::string_view kLastStream = ", last_stream=";
constexpr std::string_view kRefusedStream = "REFUSED_STREAM, retrying a fresh connect";
constexpr std::string_view kResending = "Connection died, retrying a fresh connect";

// The stream id that starts `text`, ended by one of `ends` or by the text.
std::optional<std::uint32_t> leading_id(std::string_view text, std::string_view ends) {
  std::uint32_t id = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, id);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  if (end != last && ends.find(*end) == std::string_view::npos) return std::nullopt;
  return id;
}

// The last stream a GOAWAY line names; nothing for any other line.
std::optional<std::uint32_t> goaway_last_stream(std::string_view line) {
  const size_t word_end = line.find(' ');
  if (word_end == 0 || word_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(word_end);
  if (!line.starts_with(kGoaway)) return std::nullopt;
  line.remove_prefix(kGoaway.size());
  // The error code is printed signed: a large one comes out negative.
  if (line.starts_with('-')) line.remove_prefix(1);
  const size_t error_end = line.find_first_not_of("0123456789");
  if (error_end == 0 || error_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(error_end);
  if (!line.starts_with(kLastStream)) return std::nullopt;
  line.remove_prefix(kLastStream.size());
  return leading_id(line, "\r\n");
}

}  // namespace

void ResendWatch::see_text(std::string_view line, bool failed) {
  if (line.starts_with(kStreamOpened)) {
    stream_ = leading_id(line.substr(kStreamOpened.size()), " \r\n");
    unprocessed_ = heard_ = answered_ = false;
  } else if (line.starts_with(kRefusedStream)) {
    refused_ = true;
  } else if (line.starts_with(kResending)) {
    // On a reused connection libcurl says no more for a REFUSED_STREAM than
    // for a session nghttp2 ended over the server's protocol error. What
    // differs is nghttp2's GOAWAY: after a connection error it answers the
    // server's last frames, after a refused stream it is silent. A failed
    // connection is libcurl's to resend over, a known deviation.
    if (stream_ && !refused_ && !unprocessed_ && !failed && answered_) unsound_ = true;
    stream_.reset();
    unprocessed_ = refused_ = heard_ = answered_ = false;
  } else if (stream_) {
    const auto last = goaway_last_stream(line);
    if (last && *last < *stream_) unprocessed_ = true;
  }
}

void ResendWatch::see_record(bool outgoing) {
  if (!stream_) return;
  if (!outgoing) heard_ = true;
  answered_ = outgoing && heard_;
}

}  // namespace kr
