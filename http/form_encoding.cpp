#include "http/form_encoding.hpp"

#include <algorithm>

#include "text/ascii_text.hpp"

namespace kr {
namespace {

void append_escaped(std::string& out, const std::string& text) {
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

}  // namespace

std::string form_encode(FormPairs pairs) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    append_escaped(out, key);
    out += '=';
    append_escaped(out, value);
  }
  return out;
}

}  // namespace kr
