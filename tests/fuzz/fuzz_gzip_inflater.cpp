// The gzip inflater as the body arrives piece by piece: the pieces' sizes
// change nothing, a fault stops it for good, and what zlib compresses (one
// member or two) comes back exactly.
//
// Input: the first byte's low bit picks the mode, its other seven bits give the
// piece size less one. Mode 0: the rest is a gzip stream as received. Mode 1:
// a split byte, a repeat byte, then a text; the text, repeated (1 to 64 times,
// so that outputs pass the inflater's 16 KiB buffer), is compressed first, as
// two members split at split/256 of its length unless split is 0.
#include <zlib.h>

#include <string>
#include <string_view>

#include "http/gzip_inflater.hpp"
#include "tests/fuzz/json_check.hpp"

namespace {

using kr::fuzz::require;

struct Inflated {
  std::string body;
  bool complete;
  bool failed;
};

Inflated inflate_in_pieces(std::string_view stream, size_t piece) {
  kr::GzipInflater inflater;
  Inflated result{};
  for (size_t pos = 0; pos < stream.size(); pos += piece) {
    const size_t before = result.body.size();
    const bool was_failed = inflater.failed();
    const bool ok = inflater.feed(stream.substr(pos, piece), result.body);
    require(ok == !inflater.failed(), "feed's answer and failed() disagree");
    if (was_failed) require(result.body.size() == before, "output after the stream failed");
  }
  result.complete = inflater.complete();
  result.failed = inflater.failed();
  require(!(result.complete && result.failed), "complete and failed at once");
  return result;
}

std::string gzip_member(std::string_view text) {
  z_stream z{};
  require(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  require(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool round_trip = data[0] & 1;
  const size_t piece = (data[0] >> 1) + 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (!round_trip) {
    const Inflated whole = inflate_in_pieces(rest, rest.size() + 1);
    const Inflated pieces = inflate_in_pieces(rest, piece);
    require(whole.body == pieces.body, "piece sizes changed the body");
    require(whole.complete == pieces.complete && whole.failed == pieces.failed,
            "piece sizes changed the outcome");
    return 0;
  }
  if (rest.size() < 2) return 0;
  const auto split_byte = static_cast<unsigned char>(rest[0]);
  const size_t repeats = static_cast<unsigned char>(rest[1]) % 64 + 1;
  rest.remove_prefix(2);
  std::string text;
  for (size_t i = 0; i < repeats; ++i) text += rest;
  const size_t split = split_byte * text.size() / 256;
  std::string stream =
      gzip_member(std::string_view(text).substr(0, split == 0 ? text.size() : split));
  if (split != 0) stream += gzip_member(std::string_view(text).substr(split));
  const Inflated back = inflate_in_pieces(stream, piece);
  require(back.body == text, "compressed text did not come back");
  require(back.complete && !back.failed, "a whole stream is not complete");
  return 0;
}
