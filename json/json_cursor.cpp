/*
 * Walks through JSON text with one position, pos_, which the readers move past what they take.
 * Strings are decoded into the caller's buffer, numbers come back as raw text, and unwanted values
 * are stepped over without decoding. The text must be well-formed JSON before it is read this way:
 * the string loops end only at a closing quote, and literals are skipped by length alone.
 */
#include "json/json_cursor.hpp"

#include "json/json_space.hpp"
#include "text/ascii_text.hpp"
#include "text/short_escape.hpp"
#include "text/utf8.hpp"

namespace kr {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool is_plain(unsigned char c) { return c != '"' && c != '\\' && c < 0x80; }

}  // namespace

void JsonCursor::skip_ws() { pos_ = skip_json_space(text_, pos_); }

char32_t JsonCursor::read_hex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = value << 4 | static_cast<char32_t>(hex_value(text_[pos_++]));
  }
  return value;
}

void JsonCursor::read_string(std::string& out) {
  out.clear();
  skip_ws();
  ++pos_;  // opening quote
  for (;;) {
    // Runs of plain ASCII are copied in one piece; quotes, escapes and bytes from 0x80 up are
    // handled one at a time below.
    const size_t run = pos_;
    while (is_plain(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    out.append(text_.substr(run, pos_ - run));

    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c >= 0x80) {
      const Utf8Char ch = decode_utf8(text_, pos_);
      if (ch.valid) {
        out.append(text_.substr(pos_, ch.length));
      } else {
        append_utf8(out, kReplacement);
      }
      pos_ += ch.length;
      continue;
    }
    ++pos_;  // backslash
    const char kind = text_[pos_++];
    switch (kind) {
      case 'u': {
        char32_t cp = read_hex4();
        if (is_high_surrogate(cp)) {
          // Only an immediately following low-surrogate escape completes the
          // pair; anything else is left for the next round.
          if (text_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            const char32_t low = read_hex4();
            if (is_low_surrogate(low)) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
              cp = kReplacement;
            }
          } else {
            cp = kReplacement;
          }
        } else if (is_low_surrogate(cp)) {
          cp = kReplacement;
        }
        append_utf8(out, cp);
        break;
      }
      default: {
        const char byte = short_escape_byte(kind, EscapeSet::kJson);
        out += byte != '\0' ? byte : kind;  // '/' stands for itself
      }
    }
  }
}

std::string_view JsonCursor::read_number() {
  skip_ws();
  const size_t start = pos_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!(is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
      break;
    }
    ++pos_;
  }
  // A slice of the text, not a copy, and not checked as a number: the loop takes any mix of these
  // characters.
  return text_.substr(start, pos_ - start);
}

void JsonCursor::skip_string() {
  ++pos_;  // opening quote
  for (;;) {
    const char c = text_[pos_++];
    if (c == '"') return;
    // Without this step the quote in \" would end the string early.
    if (c == '\\') ++pos_;  // the escaped byte; \uXXXX digits are plain bytes
  }
}

void JsonCursor::skip_value() {
  // Open brackets are counted instead of recursing, so deep nesting uses no extra stack: in
  // [1,{"a":2}] depth goes 1, 2, 1, 0. A plain value leaves depth at 0 and ends the loop after one
  // round.
  size_t depth = 0;
  do {
    switch (peek()) {
      case '"':
        skip_string();
        break;
      case '{':
      case '[':
        ++depth, ++pos_;
        break;
      case '}':
      case ']':
        --depth, ++pos_;
        break;
      case ',':
      case ':':
        ++pos_;
        break;
      case 't':
      case 'n':
        pos_ += 4;
        break;
      case 'f':
        pos_ += 5;
        break;
      default:
        read_number();
    }
  } while (depth > 0);
}

}  // namespace kr
