// Oracles for the fuzz targets, written apart from the code under test so that
// a shared mistake cannot hide: a strict JSON checker (RFC 8259, invalid UTF-8
// allowed inside strings, at most 10000 levels of nesting) and a UTF-8 checker.
#pragma once

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kr::fuzz {

// Stops the run so that libFuzzer keeps the input as a crash.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// Length of the well-formed UTF-8 sequence at text[pos] (Unicode Table 3-7), or 0.
inline size_t utf8_length(std::string_view text, size_t pos) {
  // Past the end this yields 0x100, which lies outside every byte range tested below, so a
  // sequence cut off by the end of the text fails without separate length checks.
  const auto at = [&](size_t i) -> unsigned {
    return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0x100;
  };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned b0 = at(0);
  if (b0 < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  // Four lead bytes narrow the range of the second byte: 0xE0 and 0xF0 to exclude overlong forms,
  // 0xED to exclude surrogates, 0xF4 to stay within U+10FFFF. So ED A0 80, which would be U+D800,
  // gives 0.
  unsigned lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (in(b0, 0xE0, 0xEF)) return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (in(b0, 0xF0, 0xF4)) {
    return in(at(1), lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Encodes through the C library's converter rather than a second copy of the
// product's encoder, so a mistake in that encoder cannot agree with itself here.
inline void put_utf8(std::string& out, unsigned cp) {
  static const iconv_t to_utf8 = iconv_open("UTF-8", "UTF-32LE");
  require(to_utf8 != reinterpret_cast<iconv_t>(-1), "iconv knows UTF-32LE and UTF-8");
  char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                static_cast<char>((cp >> 16) & 0xFF), static_cast<char>(cp >> 24)};
  char encoded[8];
  char* in_pos = in;
  char* out_pos = encoded;
  size_t in_left = sizeof in, out_left = sizeof encoded;
  const size_t done = iconv(to_utf8, &in_pos, &in_left, &out_pos, &out_left);
  require(done != static_cast<size_t>(-1) && in_left == 0, "a scalar value encodes as UTF-8");
  out.append(encoded, static_cast<size_t>(out_pos - encoded));
}

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
inline std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8_length(text, pos);
    // Only one byte is skipped, so each bad byte gets its own replacement: a truncated E2 82 at
    // the end becomes two U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

inline bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t n = utf8_length(text, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

// The type tells which of the other fields counts; the rest keep their defaults.
struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // number literal, or string decoded to UTF-8
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // Compares all fields, so member order and repeated keys matter, and numbers are equal only if
  // spelled alike: 1 and 1.0 differ.
  bool operator==(const JsonValue&) const = default;
};

// Both entry points start again from the first byte and share the token methods below. Those take
// an output pointer that may be null, in which case they check the syntax and store nothing. The
// body is held as a view and must outlive the scanner.
class JsonScanner {
 public:
  static constexpr size_t kMaxDepth = 10000;

  // compact: no whitespace at all between tokens or around the value.
  explicit JsonScanner(std::string_view body, bool compact = false) : s_(body), compact_(compact) {}

  // The first byte of the one value the body holds ('{', '[', '"', 't', ...),
  // or nothing when the body is not exactly one well-formed value. Iterative,
  // so the depth limit is what stops deep input, not the stack.
  std::optional<char> top_level() {
    pos_ = 0;
    std::vector<char> open;  // '[' or '{' per level
    skip_ws();
    const size_t start = pos_;
    // The loop switches between expecting a value and expecting what may follow one. In [1,{}] the
    // '[' is pushed, 1 clears the flag, the comma sets it, {} opens and closes in one step, and
    // ']' pops the last level.
    bool want_value = true;
    while (true) {
      if (want_value) {
        skip_ws();
        if (pos_ >= s_.size()) return std::nullopt;
        const char c = s_[pos_];
        if (c == '{' || c == '[') {
          // Tested before the push, so level 10000 is accepted and level 10001 refused.
          if (open.size() == kMaxDepth) return std::nullopt;
          open.push_back(c);
          ++pos_;
          skip_ws();
          const char close = c == '{' ? '}' : ']';
          if (pos_ < s_.size() && s_[pos_] == close) {
            ++pos_;
            open.pop_back();
            want_value = false;
          } else if (c == '{' && !member_key(nullptr)) {
            return std::nullopt;
          }
          // For a non-empty object the first key and colon are already consumed, so the next round
          // reads that member's value.
          continue;
        }
        // A closing bracket after a comma ends up here and is no scalar, which is how [1,] is
        // refused.
        if (!scalar(nullptr)) return std::nullopt;
        want_value = false;
        continue;
      }
      skip_ws();
      // No open level means the outermost value is finished; whatever is left is caught by the end
      // check after the loop.
      if (open.empty()) break;
      if (pos_ >= s_.size()) return std::nullopt;
      const char c = s_[pos_++];
      if (c == ',') {
        // A comma in an object must be followed by another key, so {"a":1,} fails here.
        if (open.back() == '{' && !member_key(nullptr)) return std::nullopt;
        want_value = true;
      } else if (c == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
      } else {
        return std::nullopt;
      }
    }
    if (pos_ != s_.size()) return std::nullopt;
    return s_[start];
  }

  // The whole value as a tree; for shallow input only (recursive, depth capped at 64).
  std::optional<JsonValue> tree() {
    pos_ = 0;
    JsonValue v;
    skip_ws();
    if (!value(v, 0)) return std::nullopt;
    skip_ws();
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip_ws() {
    // The blank then stays in place and fails as the next token, so [1, 2] is refused in compact
    // mode.
    if (compact_) return;
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // What follows the word is not checked here: in "truex" the x is left for the caller to
    // refuse.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(std::string* out) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // Nothing more is taken after a leading zero, so 01 is read as 0 and the leftover 1 fails in
    // the caller.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (pos_ >= s_.size() || s_[pos_] < '1' || s_[pos_] > '9' || !digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    if (out) *out = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  std::optional<unsigned> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return std::nullopt;
      }
    }
    return v;
  }

  // A string literal; unpaired surrogate escapes and bad bytes decode to U+FFFD.
  bool string(std::string* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (true) {
      if (pos_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      // JSON requires control characters inside strings to be escaped.
      if (b < 0x20) return false;
      if (b >= 0x80) {
        const size_t n = utf8_length(s_, pos_);
        if (out) out->append(n ? s_.substr(pos_, n) : std::string_view("\xEF\xBF\xBD"));
        // Stepping one byte per bad byte matches replace_invalid_utf8, so a tree read back can
        // equal a value built with it.
        pos_ += n ? n : 1;
        continue;
      }
      ++pos_;
      if (b != '\\') {
        if (out) *out += static_cast<char>(b);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = e;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          const auto cp = hex4();
          if (!cp) return false;
          unsigned code = *cp;
          if (code >= 0xD800 && code <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            const auto low = hex4();
            if (!low) return false;
            if (*low >= 0xDC00 && *low <= 0xDFFF) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = save;  // the next escape stands on its own
              code = 0xFFFD;
            }
          } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
          }
          if (out) put_utf8(*out, code);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  // The type is set before the token has been checked, so v means something only when the result
  // is true.
  bool scalar(JsonValue* v) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '"') {
      if (v) v->type = JsonValue::Type::kString;
      return string(v ? &v->text : nullptr);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (v) v->type = JsonValue::Type::kNumber;
      return number(v ? &v->text : nullptr);
    }
    if (literal("true") || literal("false")) {
      if (v) {
        v->type = JsonValue::Type::kBool;
        v->boolean = c == 't';
      }
      return true;
    }
    if (v) v->type = JsonValue::Type::kNull;
    return literal("null");
  }

  // A key and its colon, leaving the scanner before the member's value.
  bool member_key(std::string* key) {
    skip_ws();
    if (!string(key)) return false;
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != ':') return false;
    ++pos_;
    return true;
  }

  bool value(JsonValue& v, int depth) {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c != '[' && c != '{') return scalar(&v);
    // Depth counts the enclosing containers, so 64 nested arrays are accepted and the 65th is
    // refused, while a scalar inside the 64th still passes.
    if (depth == 64) return false;
    ++pos_;
    v.type = c == '[' ? JsonValue::Type::kArray : JsonValue::Type::kObject;
    const char close = c == '[' ? ']' : '}';
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return true;
    }
    while (true) {
      JsonValue item;
      std::string key;
      if (c == '{' && !member_key(&key)) return false;
      skip_ws();
      // Empty containers have returned above, so a closing bracket met here follows a comma and
      // fails as a value.
      if (!value(item, depth + 1)) return false;
      if (c == '{') {
        // Repeated keys are all kept, in the order read.
        v.members.emplace_back(std::move(key), std::move(item));
      } else {
        v.items.push_back(std::move(item));
      }
      skip_ws();
      if (pos_ >= s_.size()) return false;
      const char next = s_[pos_++];
      if (next == close) return true;
      if (next != ',') return false;
      skip_ws();
    }
  }

  std::string_view s_;
  bool compact_;
  // The next unread byte; it never passes s_.size(), which the substr calls rely on, as they throw
  // for a start beyond the end.
  size_t pos_ = 0;
};

}  // namespace kr::fuzz
