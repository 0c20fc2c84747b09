/*
 * Copies the text from front to back, turning each control character into one blank however many
 * bytes it took.
 */
#include "text/control_chars.hpp"

#include "text/utf8.hpp"

namespace kr {

std::string blank_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x20 || b == 0x7F) {
      out += ' ';
      ++pos;
      continue;
    }
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++pos;
      continue;
    }
    const Utf8Char ch = decode_utf8(text, pos);
    // The bytes C2 85 decode to U+0085 and give one blank; a lone 85 is invalid and is judged by
    // its own value.
    const bool c1 = ch.valid ? ch.code_point >= 0x80 && ch.code_point <= 0x9F : b <= 0x9F;
    if (c1) {
      out += ' ';
    } else {
      out.append(text.substr(pos, ch.length));
    }
    pos += ch.length;
  }
  return out;
}

}  // namespace kr
