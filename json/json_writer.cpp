#include "json/json_writer.hpp"

#include "text/utf8.hpp"

namespace kr {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++pos;
      continue;
    }
    const Utf8Char ch = decode_utf8(text, pos);
    if (!ch.valid) {
      out += "\\ufffd";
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
