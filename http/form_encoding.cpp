#include "http/form_encoding.hpp"

#include <algorithm>

#include "text/form_escape.hpp"

namespace kr {

std::string form_encode(FormPairs pairs) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp semantics).
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_escaped(out, key);
    out += '=';
    append_form_escaped(out, value);
  }
  return out;
}

}  // namespace kr
