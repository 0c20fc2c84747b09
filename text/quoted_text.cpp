#include "text/quoted_text.hpp"

#include "text/ascii_text.hpp"
#include "text/short_escape.hpp"
#include "text/utf8.hpp"

namespace kr {
namespace {

// A backslash, the prefix letter and the value's lowest bytes in hex.
void append_hex(std::string& out, char prefix, unsigned long value, int bytes) {
  out += '\\';
  out += prefix;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    append_hex_byte(out, static_cast<unsigned char>(value >> shift));
  }
}

// Without the full Unicode category tables: the controls, the separators and
// blanks other than U+0020, the invisible format characters, private use and
// noncharacters count as unprintable.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x061C || c == 0x1680 || c == 0x180E) return false;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;    // private use
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;    // noncharacters
  if ((c & 0xFFFE) == 0xFFFE) return false;        // U+xxFFFE, U+xxFFFF
  if (c >= 0xE0000 && c <= 0xE007F) return false;  // tags
  if (c >= 0xF0000) return false;                  // private use planes
  return true;
}

}  // namespace

std::string quote_address(std::string_view address) {
  std::string out = "\"";
  for (size_t pos = 0; pos < address.size();) {
    const Utf8Char ch = decode_utf8(address, pos);
    if (!ch.valid) {
      append_hex(out, 'x', static_cast<unsigned char>(address[pos]), 1);
    } else if (const char letter = short_escape_letter(ch.code_point, EscapeSet::kC)) {
      out += '\\';
      out += letter;
    } else if (printable(ch.code_point)) {
      out.append(address.substr(pos, ch.length));
    } else if (ch.code_point < 0x80) {
      append_hex(out, 'x', ch.code_point, 1);
    } else if (ch.code_point < 0x10000) {
      append_hex(out, 'u', ch.code_point, 2);
    } else {
      append_hex(out, 'U', ch.code_point, 4);
    }
    pos += ch.length;
  }
  out += '"';
  return out;
}

}  // namespace kr
