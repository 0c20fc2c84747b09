// UTF-8 one character at a time: strict decoding that reports each bad byte,
// and encoding of a code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kr {

struct Utf8Char {
  char32_t code_point;  // meaningful only when valid
  size_t length;        // bytes consumed; 1 for an invalid byte
  bool valid;
};

// Decodes one character at text[pos] (pos < text.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid; an invalid sequence
// consumes exactly one byte, so each bad byte is reported on its own.
Utf8Char decode_utf8(std::string_view text, size_t pos);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace kr
