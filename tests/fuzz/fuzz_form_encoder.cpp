// The form encoder: percent-decoding the body ('+' as a blank) splits it back
// into exactly the pairs given, ordered by the bytes of their keys; only
// A-Z a-z 0-9 - . _ ~ stand unescaped, a blank is always '+', and nothing
// that could stand unescaped is escaped.
//
// Input: pairs of FuzzedDataProvider backslash-ended strings, key then value.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "http/form_encoding.hpp"
#include "tests/fuzz/json_check.hpp"

namespace kr::fuzz {
namespace {

bool unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

int upper_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '+') {
      out += ' ';
    } else if (b == '%') {
      require(i + 2 < text.size(), "'%' without two digits");
      const int hi = upper_hex(text[i + 1]);
      const int lo = upper_hex(text[i + 2]);
      require(hi >= 0 && lo >= 0, "'%' not followed by two upper-case hex digits");
      const auto decoded = static_cast<unsigned char>(hi * 16 + lo);
      require(!unreserved(decoded) && decoded != ' ', "a byte escaped that may stand as it is");
      out += static_cast<char>(decoded);
      i += 2;
    } else {
      require(unreserved(b), "a reserved byte left unescaped");
      out += static_cast<char>(b);
    }
  }
  return out;
}

bool bytes_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

FormPairs decode_body(std::string_view body) {
  FormPairs pairs;
  if (body.empty()) return pairs;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(body.find('&', start), body.size());
    const std::string_view piece = body.substr(start, end - start);
    const size_t eq = piece.find('=');
    require(eq != std::string_view::npos, "a pair without '='");
    require(piece.find('=', eq + 1) == std::string_view::npos, "a pair with two '='");
    pairs.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    if (end == body.size()) break;
    start = end + 1;
  }
  return pairs;
}

}  // namespace
}  // namespace kr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kr;
  FuzzedDataProvider in(data, size);
  FormPairs given;
  while (in.remaining_bytes() > 0 && given.size() < 32) {
    std::string key = in.ConsumeRandomLengthString();
    given.emplace_back(std::move(key), in.ConsumeRandomLengthString());
  }
  const std::string body = form_encode(given);

  const FormPairs back = fuzz::decode_body(body);
  for (size_t i = 1; i < back.size(); ++i) {
    fuzz::require(!fuzz::bytes_less(back[i].first, back[i - 1].first), "keys out of byte order");
  }
  // Same pairs, whatever order equal keys came in (a form has one value per key).
  const auto by_bytes = [](const auto& a, const auto& b) {
    if (a.first != b.first) return fuzz::bytes_less(a.first, b.first);
    return fuzz::bytes_less(a.second, b.second);
  };
  FormPairs sorted_given = given;
  FormPairs sorted_back = back;
  std::sort(sorted_given.begin(), sorted_given.end(), by_bytes);
  std::sort(sorted_back.begin(), sorted_back.end(), by_bytes);
  fuzz::require(sorted_given == sorted_back, "the body does not decode to the pairs given");
  return 0;
}
