#include "http/h2_frames.hpp"

#include <algorithm>
#include <array>

namespace kr {
namespace {

constexpr size_t kFrameHeaderSize = 9;

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

}  // namespace

void H2FrameReader::feed(std::string_view bytes,
                         const std::function<void(const H2Frame&)>& on_frame) {
  while (!bytes.empty()) {
    if (header_.size() < kFrameHeaderSize) {
      const size_t take = std::min(kFrameHeaderSize - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kFrameHeaderSize) return;
      const std::string_view head(header_);
      left_ = big_endian(head.substr(0, 3));
      frame_ = {};
      frame_.type = static_cast<std::uint8_t>(head[3]);
      frame_.flags = static_cast<std::uint8_t>(head[4]);
      frame_.stream = big_endian(head.substr(5, 4)) & 0x7fffffffu;
      word_.clear();
    }
    const size_t take = std::min<size_t>(left_, bytes.size());
    if (word_.size() < 4) word_.append(bytes.substr(0, std::min(take, 4 - word_.size())));
    bytes.remove_prefix(take);
    left_ -= static_cast<std::uint32_t>(take);
    if (left_ > 0) return;
    if (word_.size() == 4) frame_.first_word = big_endian(word_);
    if (frame_.type == static_cast<std::uint8_t>(H2FrameType::kGoaway)) {
      frame_.first_word &= 0x7fffffffu;
    }
    header_.clear();
    on_frame(frame_);
  }
}

std::string h2_error_name(std::uint32_t code) {
  static constexpr std::array<const char*, 14> kNames = {"NO_ERROR",
                                                         "PROTOCOL_ERROR",
                                                         "INTERNAL_ERROR",
                                                         "FLOW_CONTROL_ERROR",
                                                         "SETTINGS_TIMEOUT",
                                                         "STREAM_CLOSED",
                                                         "FRAME_SIZE_ERROR",
                                                         "REFUSED_STREAM",
                                                         "CANCEL",
                                                         "COMPRESSION_ERROR",
                                                         "CONNECT_ERROR",
                                                         "ENHANCE_YOUR_CALM",
                                                         "INADEQUATE_SECURITY",
                                                         "HTTP_1_1_REQUIRED"};
  return code < kNames.size() ? kNames[code] : "unknown";
}

}  // namespace kr
