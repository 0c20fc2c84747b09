// The escaping of one key or value of a form post
// (application/x-www-form-urlencoded): what the form encoder sends, and what
// the output mask looks for when a service echoes a form back.
#pragma once

#include <string>
#include <string_view>

#include "text/ascii_text.hpp"

namespace kr {

// Letters, digits and "-._~" as they are, a blank as '+', every other byte as
// %XX with upper-case hex digits.
inline void append_form_escaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (is_alnum(ch) || b == '-' || b == '.' || b == '_' || b == '~') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      append_hex_byte(out, b, HexCase::kUpper);
    }
  }
}

}  // namespace kr
