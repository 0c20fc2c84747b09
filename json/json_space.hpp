// JSON's insignificant whitespace (RFC 8259: blank, tab, CR, LF), skipped
// between tokens by the validator and the reader alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace kr {

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first position at or after pos that is not whitespace.
inline size_t skip_json_space(std::string_view text, size_t pos) {
  while (pos < text.size() && is_json_space(text[pos])) ++pos;
  return pos;
}

}  // namespace kr
