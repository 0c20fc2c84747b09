// HTTP/2 frames read from the bytes of one direction of a connection, as they
// pass: only what telling a request's fate needs (RFC 9113, 4.1).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kr {

enum class H2FrameType : std::uint8_t {
  kData = 0x0,
  kHeaders = 0x1,
  kRstStream = 0x3,
  kSettings = 0x4,
  kPushPromise = 0x5,
  kPing = 0x6,
  kGoaway = 0x7,
  kWindowUpdate = 0x8,
  kContinuation = 0x9,
};

constexpr std::uint8_t kH2EndStream = 0x1;  // on DATA and HEADERS
constexpr std::uint32_t kH2RefusedStream = 0x7;

// The client's first bytes on an HTTP/2 connection.
constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct H2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  // RST_STREAM: its error code; GOAWAY: the last stream id. Zero for others
  // and for a payload too short to hold one.
  std::uint32_t first_word = 0;
};

// Fed the bytes in order, in pieces of any size; reports each frame once its
// last byte came.
class H2FrameReader {
 public:
  void feed(std::string_view bytes, const std::function<void(const H2Frame&)>& on_frame);

 private:
  std::string header_;  // of the frame under way, up to its 9 bytes
  std::string word_;    // the payload's first 4 bytes, as they come
  std::uint32_t left_ = 0;
  H2Frame frame_;
};

// nghttp2's names for HTTP/2 error codes, as libcurl's messages show them.
std::string h2_error_name(std::uint32_t code);

}  // namespace kr
