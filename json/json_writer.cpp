#include "json/json_writer.hpp"

#include "text/ascii_text.hpp"
#include "text/short_escape.hpp"
#include "text/utf8.hpp"

namespace kr {

void append_json_string(std::string& out, std::string_view text, JsonControls controls) {
  const bool all_controls = controls == JsonControls::kC0DelC1;
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      const char letter =
          b < 0x20 || b == '"' || b == '\\' ? short_escape_letter(b, EscapeSet::kJson) : '\0';
      if (letter != '\0') {
        out += '\\';
        out += letter;
      } else if (b < 0x20 || b == '<' || b == '>' || b == '&' || (b == 0x7F && all_controls)) {
        out += "\\u00";
        append_hex_byte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++pos;
      continue;
    }
    const Utf8Char ch = decode_utf8(text, pos);
    if (!ch.valid) {
      out += "\\ufffd";
    } else if (all_controls && ch.code_point <= 0x9F) {
      out += "\\u00";
      append_hex_byte(out, static_cast<unsigned char>(ch.code_point));
    } else if (ch.code_point == 0x2028) {
      out += "\\u2028";
    } else if (ch.code_point == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(text.substr(pos, ch.length));
    }
    pos += ch.length;
  }
  out += '"';
}

}  // namespace kr
