/*
 * Builds AttemptSeen values by hand and checks the verdict of may_send_again on each, with no
 * connection or libcurl transfer involved. The helpers fill in what a connection carried, and a
 * table pairs each attempt with the expected answer. Many cases differ from a neighbour in a
 * single fact, so that a wrong verdict points at the condition behind it.
 */
#include "http/resend_rule.hpp"

#include <gtest/gtest.h>

#include "http/h2_frames.hpp"

namespace kr {
namespace {

constexpr std::uint32_t kHttp11Required = 13;
// A reset with code 0 is still a reset: it differs from std::nullopt, which means none came.
constexpr std::uint32_t kNoError = 0;
constexpr std::uint32_t kInternalError = 2;

// Leaves h2 unset, so the verdict rests on reused and written alone: of the four combinations only
// reused and not written may go again.
WireSeen h1(bool reused, bool written) {
  WireSeen wire;
  wire.seen = true;
  wire.reused = reused;
  wire.request_written = written;
  return wire;
}

// Stream 0 stands for a request whose HEADERS never went out, and request_written follows from it,
// so the two cannot contradict each other in a case.
WireSeen h2(bool reused, std::uint32_t stream, std::optional<std::uint32_t> reset = std::nullopt,
            std::optional<std::uint32_t> goaway_last = std::nullopt) {
  WireSeen wire;
  wire.seen = true;
  wire.h2 = true;
  wire.reused = reused;
  wire.stream = stream;
  wire.request_written = stream != 0;
  wire.reset = reset;
  wire.goaway_last = goaway_last;
  return wire;
}

// The flags keep their false defaults; cases that need one set it on the returned value.
AttemptSeen attempt(WireSeen wire, int sends = 1) {
  AttemptSeen seen;
  seen.sends = sends;
  seen.wire = wire;
  return seen;
}

}  // namespace

TEST(ResendRule, SendsAgainOnlyWhatTheServerCannotHaveProcessed) {
  struct Case {
    const char* what;
    AttemptSeen seen;
    bool again;
  };
  // The same wire as the first case of the table, which may go again: only answer_began can turn
  // it down.
  AttemptSeen answered = attempt(h2(false, 1, kH2RefusedStream));
  answered.answer_began = true;
  AttemptSeen stopped = attempt(h1(true, false));
  stopped.client_stopped = true;
  // The client stopped it in libcurl's last call before the request is written.
  AttemptSeen unsent = attempt(WireSeen{});
  // This flag is decided on before the wire is looked at, so an empty WireSeen will do.
  unsent.stopped_unsent = true;
  AttemptSeen unsent_again = unsent;
  unsent_again.sends = 2;
  // The tap was told of a reused connection, and no byte of the attempt
  // went through it: libcurl's calls pass it by, nothing is known.
  WireSeen passed_by = h1(true, false);
  // With seen left true this would be the HTTP/1.1 case that may go again.
  passed_by.seen = false;
  WireSeen h2_passed_by = h2(true, 0);
  h2_passed_by.seen = false;
  // For GOAWAY the last stream must be strictly below the request's: with stream 3, a last stream
  // of 1 allows a resend, 3 and 5 do not. With stream 1 only 0 is below, meaning no stream was
  // processed.
  const Case cases[] = {
      {"REFUSED_STREAM on a fresh connection", attempt(h2(false, 1, kH2RefusedStream)), true},
      {"REFUSED_STREAM on a reused connection", attempt(h2(true, 3, kH2RefusedStream)), true},
      {"REFUSED_STREAM a second time", attempt(h2(false, 1, kH2RefusedStream), 2), false},
      {"GOAWAY below the stream", attempt(h2(true, 3, std::nullopt, 1)), true},
      {"GOAWAY naming no stream", attempt(h2(false, 1, std::nullopt, 0)), true},
      {"GOAWAY naming the stream: it may have been processed",
       attempt(h2(true, 3, std::nullopt, 3)), false},
      {"GOAWAY above the stream", attempt(h2(true, 3, std::nullopt, 5)), false},
      {"GOAWAY below the stream, a second time", attempt(h2(false, 1, std::nullopt, 0), 2), false},
      {"HTTP_1_1_REQUIRED", attempt(h2(false, 1, kHttp11Required)), false},
      {"HTTP_1_1_REQUIRED on a reused connection", attempt(h2(true, 3, kHttp11Required)), false},
      {"RST_STREAM NO_ERROR", attempt(h2(true, 3, kNoError)), false},
      {"RST_STREAM INTERNAL_ERROR", attempt(h2(false, 1, kInternalError)), false},
      {"HTTP/2 reused connection ended after the request's HEADERS", attempt(h2(true, 3)), false},
      {"HTTP/2 reused connection ended before the request's HEADERS", attempt(h2(true, 0)), true},
      {"HTTP/2 fresh connection ended before the request's HEADERS", attempt(h2(false, 0)), false},
      {"HTTP/1.1 reused connection closed after the request was written", attempt(h1(true, true)),
       false},
      {"HTTP/1.1 reused connection closed before a byte of it was written",
       attempt(h1(true, false)), true},
      {"the same, a second time", attempt(h1(true, false), 2), false},
      {"HTTP/1.1 fresh connection closed after the request", attempt(h1(false, true)), false},
      {"HTTP/1.1 fresh connection closed before it", attempt(h1(false, false)), false},
      {"no connection the tap saw (connect, handshake or proxy failed)", attempt(WireSeen{}),
       false},
      {"stopped before libcurl wrote a byte of it", unsent, true},
      {"the same, a second time", unsent_again, false},
      {"HTTP/1.1 reused connection the tap saw nothing of", attempt(passed_by), false},
      {"HTTP/2 reused connection the tap saw nothing of", attempt(h2_passed_by), false},
      {"an answer began before the refusal", answered, false},
      {"a limit of the client's ended it", stopped, false},
  };
  // EXPECT lets the remaining cases run after a failure, and what tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.again, may_send_again(c.seen)) << c.what;
}

}  // namespace kr
