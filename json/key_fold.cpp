#include "json/key_fold.hpp"

#include "text/ascii_text.hpp"
#include "text/utf8.hpp"

namespace kr {
namespace {

char32_t simple_fold(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
  if (c == 0x212A) return 'k';
  if (c == 0x017F) return 's';
  return c;
}

}  // namespace

bool equals_folded(std::string_view key, std::string_view field_key) {
  size_t pos = 0;
  for (const char f : field_key) {
    if (pos == key.size()) return false;
    const Utf8Char ch = decode_utf8(key, pos);
    if (!ch.valid || simple_fold(ch.code_point) != simple_fold(static_cast<unsigned char>(f))) {
      return false;
    }
    pos += ch.length;
  }
  return pos == key.size();
}

}  // namespace kr
