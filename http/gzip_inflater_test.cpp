#include "http/gzip_inflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace kr {
namespace {

// The gzip form of first + second; second_block is where the deflate block
// holding second starts (a full flush puts it on a byte boundary).
struct Gzipped {
  std::string stream;
  size_t second_block = 0;
};

Gzipped gzip_in_two_blocks(std::string_view first, std::string_view second) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
  Gzipped out;
  out.stream.assign(deflateBound(&z, first.size() + second.size()) + 64, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.stream.data());
  z.avail_out = static_cast<uInt>(out.stream.size());
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
  z.avail_in = static_cast<uInt>(first.size());
  EXPECT_EQ(Z_OK, deflate(&z, Z_FULL_FLUSH));
  out.second_block = z.total_out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(second.data()));
  z.avail_in = static_cast<uInt>(second.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.stream.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gzip(std::string_view text) { return gzip_in_two_blocks(text, "").stream; }

// A text that does not compress, so its gzip form is long and output comes
// in more than one buffer.
std::string noise(size_t n) {
  std::string text;
  unsigned state = 12345;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245 + 12345;
    text += static_cast<char>(state >> 16);
  }
  return text;
}

struct Fed {
  std::string body;
  bool ok = true;
  bool complete = false;
};

Fed feed_in_pieces(std::string_view stream, size_t piece) {
  GzipInflater inflater;
  Fed fed;
  for (size_t pos = 0; pos < stream.size(); pos += piece) {
    fed.ok = inflater.feed(stream.substr(pos, piece), fed.body) && fed.ok;
  }
  fed.complete = inflater.complete();
  return fed;
}

}  // namespace

TEST(GzipInflater, WholeStreamsInAnyPieces) {
  const std::string texts[] = {"", "hello", std::string(100000, 'a'), noise(70000)};
  for (const std::string& text : texts) {
    const std::string stream = gzip(text);
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{10}, size_t{4096}, stream.size()}) {
      const Fed fed = feed_in_pieces(stream, piece);
      EXPECT_TRUE(fed.ok) << text.size() << " in pieces of " << piece;
      EXPECT_TRUE(fed.complete) << text.size() << " in pieces of " << piece;
      EXPECT_EQ(text, fed.body) << text.size() << " in pieces of " << piece;
    }
  }
}

TEST(GzipInflater, ConcatenatedMembersAreOneBody) {
  const std::string stream = gzip("first,") + gzip("") + gzip("second");
  for (const size_t piece : {size_t{1}, size_t{5}, stream.size()}) {
    const Fed fed = feed_in_pieces(stream, piece);
    EXPECT_TRUE(fed.ok);
    EXPECT_TRUE(fed.complete);
    EXPECT_EQ("first,second", fed.body);
  }
}

TEST(GzipInflater, CorruptOrCutStreamsKeepWhatWasInflated) {
  const std::string first = noise(40000);
  const std::string second = "and then some more text, repeated; and then some more text";
  const std::string text = first + second;
  const Gzipped two = gzip_in_two_blocks(first, second);
  const std::string& good = two.stream;

  // A block header with the reserved block type 3.
  std::string bad_block = good;
  bad_block[two.second_block] = '\x07';
  std::string bad_first_block = good;
  bad_first_block[10] = '\x07';  // right after the 10-byte gzip header
  std::string bad_crc = good;
  bad_crc[good.size() - 6] = static_cast<char>(bad_crc[good.size() - 6] ^ 0x01);

  struct Case {
    const char* what;
    std::string stream;
    bool ok;          // no fault seen
    size_t at_least;  // bytes of text inflated before the fault or the cut
    size_t at_most;
  };
  const Case cases[] = {
      {"not gzip at all", "plain text, no gzip header", false, 0, 0},
      {"a zlib stream instead of gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), false,
       0, 0},
      {"a bad first block", bad_first_block, false, 0, 0},
      {"a bad block midway", bad_block, false, first.size(), first.size()},
      {"a wrong checksum after all the data", bad_crc, false, text.size(), text.size()},
      {"garbage after a whole member", good + "junk", false, text.size(), text.size()},
      {"cut in the middle", good.substr(0, good.size() / 2), true, 1, text.size() - 1},
      {"cut before the trailer", good.substr(0, good.size() - 8), true, text.size(), text.size()},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{3}, c.stream.size() + 1}) {
      const Fed fed = feed_in_pieces(c.stream, piece);
      EXPECT_EQ(c.ok, fed.ok) << c.what;
      EXPECT_FALSE(fed.complete) << c.what;
      EXPECT_GE(fed.body.size(), c.at_least) << c.what;
      EXPECT_LE(fed.body.size(), c.at_most) << c.what;
      EXPECT_EQ(text.substr(0, fed.body.size()), fed.body) << c.what;
    }
  }
}

TEST(GzipInflater, IgnoresInputAfterAFault) {
  GzipInflater inflater;
  std::string body;
  EXPECT_FALSE(inflater.feed("not gzip", body));
  EXPECT_FALSE(inflater.feed(gzip("later"), body));
  EXPECT_TRUE(inflater.failed());
  EXPECT_EQ("", body);
}

TEST(GzipInflater, StopsAtTheOutputLimit) {
  const std::string text(1 << 20, 'z');  // about 1 KiB of gzip
  const std::string stream = gzip(text);
  for (const size_t limit : {text.size(), text.size() - 1, size_t{100}}) {
    GzipInflater inflater(limit);
    std::string body;
    const bool fits = limit >= text.size();
    EXPECT_EQ(fits, inflater.feed(stream, body)) << limit;
    EXPECT_EQ(!fits, inflater.over_limit()) << limit;
    EXPECT_EQ(!fits, inflater.failed()) << limit;
    EXPECT_LE(body.size(), limit);
    if (fits) {
      EXPECT_EQ(text, body);
    }
  }
  // A corrupt stream is no limit.
  GzipInflater corrupt(10);
  std::string body;
  EXPECT_FALSE(corrupt.feed("not gzip", body));
  EXPECT_FALSE(corrupt.over_limit());
}

}  // namespace kr
