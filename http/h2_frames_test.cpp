#include "http/h2_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr {
namespace {

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(size >> 16);
  out += static_cast<char>(size >> 8);
  out += static_cast<char>(size);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(stream >> shift);
  return out + payload;
}

std::string word(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::vector<H2Frame> read_in_pieces(const std::string& bytes, size_t piece) {
  std::vector<H2Frame> frames;
  H2FrameReader reader;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(std::string_view(bytes).substr(at, piece),
                [&frames](const H2Frame& f) { frames.push_back(f); });
  }
  return frames;
}

}  // namespace

TEST(H2FrameReader, ReadsFramesWhateverThePieces) {
  // A PING, a RST_STREAM REFUSED_STREAM, a GOAWAY with the reserved bit set,
  // an empty DATA that ends its stream and a HEADERS of 20000 bytes.
  const std::string bytes = frame(0x6, 0, 0, std::string(8, 'p')) + frame(0x3, 0, 3, word(7)) +
                            frame(0x7, 0, 0, word(0x80000001) + word(0)) + frame(0x0, 1, 5, "") +
                            frame(0x1, 4, 0x80000007, std::string(20000, 'h'));
  for (const size_t piece : {bytes.size(), size_t{1}, size_t{5}, size_t{9}, size_t{4096}}) {
    const auto frames = read_in_pieces(bytes, piece);
    ASSERT_EQ(5u, frames.size()) << piece;
    EXPECT_EQ(6, frames[0].type);
    EXPECT_EQ(3, frames[1].type);
    EXPECT_EQ(3u, frames[1].stream);
    EXPECT_EQ(7u, frames[1].first_word);
    EXPECT_EQ(7, frames[2].type);
    EXPECT_EQ(1u, frames[2].first_word) << "the GOAWAY's reserved bit is not its stream's";
    EXPECT_EQ(0, frames[3].type);
    EXPECT_EQ(kH2EndStream, frames[3].flags);
    EXPECT_EQ(5u, frames[3].stream);
    EXPECT_EQ(0u, frames[3].first_word);
    EXPECT_EQ(7u, frames[4].stream) << "the reserved bit of a stream id";
    EXPECT_EQ(4, frames[4].flags);
  }
}

TEST(H2FrameReader, ReportsAFrameOnlyOnceWhole) {
  const std::string rst = frame(0x3, 0, 1, word(13));
  EXPECT_TRUE(read_in_pieces(rst.substr(0, rst.size() - 1), 1).empty());
  EXPECT_TRUE(read_in_pieces(rst.substr(0, 8), 8).empty());
  // A RST_STREAM too short to hold its code gives none.
  const auto short_one = read_in_pieces(frame(0x3, 0, 1, "ab"), 64);
  ASSERT_EQ(1u, short_one.size());
  EXPECT_EQ(0u, short_one[0].first_word);
}

TEST(H2FrameReader, NamesErrorCodesAsNghttp2Does) {
  EXPECT_EQ("NO_ERROR", h2_error_name(0));
  EXPECT_EQ("REFUSED_STREAM", h2_error_name(7));
  EXPECT_EQ("HTTP_1_1_REQUIRED", h2_error_name(13));
  EXPECT_EQ("unknown", h2_error_name(14));
  EXPECT_EQ("unknown", h2_error_name(0xffffffffu));
}

}  // namespace kr
