#include "http/tls_tap.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kr {
namespace {

constexpr auto kData = static_cast<std::uint8_t>(H2FrameType::kData);
constexpr auto kHeaders = static_cast<std::uint8_t>(H2FrameType::kHeaders);
constexpr auto kRst = static_cast<std::uint8_t>(H2FrameType::kRstStream);
constexpr auto kPing = static_cast<std::uint8_t>(H2FrameType::kPing);
constexpr auto kSettings = static_cast<std::uint8_t>(H2FrameType::kSettings);
constexpr auto kGoaway = static_cast<std::uint8_t>(H2FrameType::kGoaway);
constexpr std::uint8_t kEnd = kH2EndStream;

struct Step {
  bool sent;
  H2Frame frame;
};

WireSeen over(const std::vector<Step>& steps) {
  WireSeen seen;
  for (const auto& step : steps) {
    if (step.sent) {
      see_sent_frame(seen, step.frame);
    } else {
      see_received_frame(seen, step.frame);
    }
  }
  return seen;
}

Step sent(std::uint8_t type, std::uint32_t stream, std::uint8_t flags = 0) {
  return {true, {type, flags, stream, 0}};
}
Step got(std::uint8_t type, std::uint32_t stream, std::uint8_t flags = 0, std::uint32_t word = 0) {
  return {false, {type, flags, stream, word}};
}

}  // namespace

TEST(TlsTap, TellsHowTheAttemptsStreamEnded) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::uint32_t stream;
    bool ended;
    std::optional<std::uint32_t> reset;
  };
  const Case cases[] = {
      {"a whole answer",
       {sent(kHeaders, 3, kEnd), got(kHeaders, 3), got(kData, 3, kEnd)},
       3,
       true,
       std::nullopt},
      {"a head that ends the stream",
       {sent(kHeaders, 1), got(kHeaders, 1, kEnd)},
       1,
       true,
       std::nullopt},
      {"NO_ERROR after END_STREAM changes nothing",
       {sent(kHeaders, 1), got(kData, 1, kEnd), got(kRst, 1, 0, 0)},
       1,
       true,
       std::nullopt},
      {"NO_ERROR before END_STREAM cuts it",
       {sent(kHeaders, 1), got(kHeaders, 1), got(kData, 1), got(kRst, 1, 0, 0)},
       1,
       false,
       0},
      {"REFUSED_STREAM with a PING and a SETTINGS around it",
       {sent(kHeaders, 3), got(kPing, 0), got(kRst, 3, 0, 7), got(kSettings, 0)},
       3,
       false,
       7},
      {"only the first reset counts",
       {sent(kHeaders, 1), got(kRst, 1, 0, 13), got(kRst, 1, 0, 7)},
       1,
       false,
       13},
      {"another stream's frames are not this one's",
       {sent(kHeaders, 5), got(kRst, 3, 0, 7), got(kData, 3, kEnd)},
       5,
       false,
       std::nullopt},
      {"a stream's frames before its HEADERS went are no one's",
       {got(kRst, 1, 0, 7), sent(kHeaders, 1)},
       1,
       false,
       std::nullopt},
      {"a later HEADERS (trailers, another request) does not move the stream",
       {sent(kHeaders, 1), sent(kHeaders, 3)},
       1,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const WireSeen seen = over(c.steps);
    EXPECT_EQ(c.stream, seen.stream) << c.what;
    EXPECT_TRUE(seen.request_written) << c.what;
    EXPECT_EQ(c.ended, seen.stream_ended) << c.what;
    EXPECT_EQ(c.reset, seen.reset) << c.what;
  }
}

TEST(TlsTap, KeepsTheLowestLastStreamOfAnyGoaway) {
  EXPECT_EQ(std::nullopt, over({sent(kHeaders, 3)}).goaway_last);
  EXPECT_EQ(1u,
            over({sent(kHeaders, 3), got(kGoaway, 0, 0, 5), got(kGoaway, 0, 0, 1)}).goaway_last);
  EXPECT_EQ(1u,
            over({got(kGoaway, 0, 0, 1), sent(kHeaders, 3), got(kGoaway, 0, 0, 7)}).goaway_last);
  EXPECT_FALSE(over({sent(kData, 1), got(kGoaway, 0, 0, 0)}).request_written)
      << "no HEADERS went: nothing of a request";
}

}  // namespace kr
