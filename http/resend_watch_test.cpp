/*
 * Plays hand-written sequences of libcurl debug events to a ResendWatch and checks the two answers
 * it gives afterwards. Each table row is one transfer: watch_over hands its events, in order, to a
 * new watch, and the test compares one answer with the row's. One table covers which GOAWAY lines
 * prove the request unprocessed, the other which resends follow a session that nghttp2 ended.
 * Neither libcurl nor a network takes part, so the order of events within a row carries the
 * meaning.
 */
#include "http/resend_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kr {
namespace {

// What libcurl 7.88's debug callback gives, in order: an info line (`failed`
// once its error buffer holds a failure), or a TLS record going out or in.
struct Event {
  std::string_view text;  // kOut, kIn: a record
  bool failed = false;
};
// The two record markers are told from info lines by content, so neither may equal a line that a
// table feeds as text.
constexpr std::string_view kOut = "<record out>";
constexpr std::string_view kIn = "<record in>";

// Client streams have odd ids that rise along a connection. Stream 3 leaves room for an earlier
// stream 1 that a GOAWAY can name as the last one; below stream 1 there is only 0.
constexpr std::string_view kStream3 = "Using Stream ID: 3 (easy handle 0x55d0c8e0)\n";
constexpr std::string_view kStream1 = "Using Stream ID: 1 (easy handle 0x55d0c8e0)\n";
constexpr std::string_view kUploaded = "We are completely uploaded and fine\n";
// The misspelling belongs to the input, and a row below expects the mended spelling to count as
// well. The last stream named here is below stream 3 but not below stream 1.
constexpr std::string_view kGoawayBelow = "recveived GOAWAY, error=0, last_stream=1\n";
constexpr std::string_view kRefused = "REFUSED_STREAM, retrying a fresh connect\n";
constexpr std::string_view kResending =
    "Connection died, retrying a fresh connect (retry count: 1)\n";

// A new watch per call keeps the rows apart, as a watch carries state from one event to the next.
ResendWatch watch_over(const std::vector<Event>& events) {
  ResendWatch watch;
  for (const auto& event : events) {
    if (event.text == kOut || event.text == kIn) {
      watch.see_record(event.text == kOut);
    } else {
      watch.see_text(event.text, event.failed);
    }
  }
  return watch;
}

}  // namespace

TEST(ResendWatch, TakesOnlyAGoawayBelowTheStreamForARefusal) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool unprocessed;
  };
  // The edge numbers: 2147483647 is the highest stream id, 2^31 - 1, so that GOAWAY refuses
  // nothing until a second one names 1. 4294967297 is 2^32 + 1, which cut to 32 bits would read as
  // 1 and pass for a refusal of stream 3. A negative error code must not keep the line from being
  // understood.
  const Case cases[] = {
      {"GOAWAY below the stream", {{kStream3}, {kOut}, {kIn}, {kGoawayBelow}}, true},
      {"GOAWAY naming no stream at all",
       {{kStream1}, {"recveived GOAWAY, error=0, last_stream=0\n"}},
       true},
      {"the spelling mended, no line end",
       {{"Using Stream ID: 5 (easy handle 0x1)"}, {"received GOAWAY, error=2, last_stream=3"}},
       true},
      {"an error code printed negative",
       {{kStream3}, {"recveived GOAWAY, error=-2147483648, last_stream=1\n"}},
       true},
      {"GOAWAY naming the stream: it may have been processed",
       {{kStream3}, {"recveived GOAWAY, error=1, last_stream=3\n"}},
       false},
      {"GOAWAY naming a later stream",
       {{kStream3}, {"recveived GOAWAY, error=0, last_stream=2147483647\n"}},
       false},
      {"a later GOAWAY lowers the last stream",
       {{kStream3}, {"recveived GOAWAY, error=0, last_stream=2147483647\n"}, {kGoawayBelow}},
       true},
      {"no GOAWAY: a protocol error of the server's", {{kStream3}, {kUploaded}}, false},
      {"GOAWAY before the stream opened: it went on another connection",
       {{kGoawayBelow}, {kStream1}},
       false},
      {"GOAWAY and no stream of ours", {{kGoawayBelow}}, false},
      {"libcurl resent it on a fresh stream",
       {{kStream3}, {kGoawayBelow}, {kRefused}, {kResending}, {kStream1}},
       false},
      {"not at the start of the line",
       {{kStream3},
        {"  subject: CN=recveived GOAWAY, error=0, last_stream=1\n"},
        {"x  recveived GOAWAY, error=0, last_stream=1\n"},
        {"h2h3 [x: recveived GOAWAY, error=0, last_stream=1]\n"}},
       false},
      {"a stream id that is no number",
       {{"Using Stream ID: x3 (easy handle 0x1)\n"}, {kGoawayBelow}},
       false},
      {"a last stream that is no number",
       {{kStream3},
        {"recveived GOAWAY, error=0, last_stream=\n"},
        {"recveived GOAWAY, error=0, last_stream=1x\n"},
        {"recveived GOAWAY, error=, last_stream=1\n"},
        {"recveived GOAWAY, error=0 last_stream=1\n"}},
       false},
      {"a last stream past 32 bits",
       {{kStream3}, {"recveived GOAWAY, error=0, last_stream=4294967297\n"}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.unprocessed, watch_over(c.events).request_unprocessed()) << c.what;
  }
}

TEST(ResendWatch, StopsOnlyAResendAfterNghttp2EndedTheSession) {
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool unsound;
  };
  // A row expects true when, after its stream opened, a record came in and the last one before the
  // resend went out, with no refusal and no failure in between. Records that end with one coming
  // in stay false. In the reset row the records alone would match; the failed flags, set on the
  // resend line too, make the difference.
  const Case cases[] = {
      // The request goes out, the server's frame comes in, nghttp2's GOAWAY
      // goes out.
      {"the session ended over the server's protocol error",
       {{kStream3}, {kOut}, {kOut}, {kUploaded}, {kIn}, {kIn}, {kOut}, {kOut}, {kResending}},
       true},
      {"a GOAWAY that names the stream came first",
       {{kStream3},
        {kOut},
        {kIn},
        {"recveived GOAWAY, error=0, last_stream=3\n"},
        {kIn},
        {kOut},
        {kResending}},
       true},
      {"refused by RST_STREAM on a reused connection: no word, nghttp2 silent",
       {{kStream3}, {kOut}, {kOut}, {kUploaded}, {kIn}, {kIn}, {kResending}},
       false},
      {"refused after frames the client answered",
       {{kStream3}, {kOut}, {kIn}, {kOut}, {kIn}, {kResending}},
       false},
      {"refused by RST_STREAM, said",
       {{kStream3}, {kOut}, {kIn}, {kOut}, {kRefused}, {kResending}},
       false},
      {"refused by a GOAWAY below the stream",
       {{kStream3}, {kOut}, {kIn}, {kGoawayBelow}, {kOut}, {kResending}},
       false},
      {"the reused connection was reset",
       {{kStream3},
        {kOut},
        {kIn},
        {kOut},
        {"Recv failure: Connection reset by peer\n", true},
        {"Failed receiving HTTP2 data\n", true},
        {kResending, true}},
       false},
      {"nothing came back", {{kStream3}, {kOut}, {kOut}, {kResending}}, false},
      {"HTTP/1.1: no stream", {{kOut}, {kIn}, {kOut}, {kResending}}, false},
      {"records before the stream opened do not count",
       {{kIn}, {kOut}, {kStream3}, {kResending}},
       false},
      {"a second resend: its own attempt counts",
       {{kStream3}, {kIn}, {kResending}, {kStream1}, {kOut}, {kIn}, {kOut}, {kResending}},
       true},
      {"the first attempt does not carry over",
       {{kStream3}, {kIn}, {kOut}, {kRefused}, {kResending}, {kOut}, {kIn}, {kOut}, {kResending}},
       false},
      {"the stream opened, no resend", {{kStream3}, {kIn}, {kOut}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.unsound, watch_over(c.events).resend_unsound()) << c.what;
  }
}

}  // namespace kr
