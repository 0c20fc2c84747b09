#include "json/json_validate.hpp"

#include <vector>

#include "json/json_space.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // '\0' at the end begins no value, so an empty body goes on to number() and is refused there.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool eat(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }

  void skip_ws() { pos_ = skip_json_space(text_, pos_); }

  bool string() {
    if (!eat('"')) return false;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      // escape() consumes the character after the backslash, so an escaped quote does not end the
      // string.
      if (c == '\\' && !escape()) return false;
    }
    return false;
  }

  bool number() {
    eat('-');
    // A leading 0 stands alone: in 01 the number ends after the 0, and the 1 is refused where a
    // comma, a bracket or the end is due.
    if (eat('0')) {
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

 private:
  // After the backslash.
  bool escape() {
    if (at_end()) return false;
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        for (int i = 0; i < 4; ++i) {
          if (at_end() || !is_hex(text_[pos_])) return false;
          ++pos_;
        }
        return true;
      default:
        return false;
    }
  }

  bool digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool is_well_formed_json(std::string_view body) {
  Scanner in(body);
  std::vector<char> open;  // '{' or '[' per enclosing container
  bool want_value = true;
  for (;;) {
    in.skip_ws();
    if (want_value) {
      // A value, or the first member/element of a container just opened.
      switch (in.peek()) {
        case '{':
        case '[': {
          if (open.size() == kMaxJsonDepth) return false;
          const char bracket = in.peek();
          in.eat(bracket);
          open.push_back(bracket);
          in.skip_ws();
          // An empty container closes here. After a comma this is not reached, so in [1,] the
          // bracket is tried as a value and refused.
          if (in.eat(bracket == '{' ? '}' : ']')) {
            open.pop_back();
            want_value = false;
          } else if (bracket == '{') {
            if (!in.string()) return false;
            in.skip_ws();
            if (!in.eat(':')) return false;
          }
          continue;
        }
        case '"':
          if (!in.string()) return false;
          break;
        case 't':
          if (!in.literal("true")) return false;
          break;
        case 'f':
          if (!in.literal("false")) return false;
          break;
        case 'n':
          if (!in.literal("null")) return false;
          break;
        default:
          if (!in.number()) return false;
      }
      want_value = false;
      continue;
    }
    // The outermost value is complete and whitespace is already skipped, so anything left over is
    // an error.
    if (open.empty()) return in.at_end();
    const bool in_object = open.back() == '{';
    if (in.eat(',')) {
      if (in_object) {
        in.skip_ws();
        if (!in.string()) return false;
        in.skip_ws();
        if (!in.eat(':')) return false;
      }
      want_value = true;
    } else if (in.eat(in_object ? '}' : ']')) {
      open.pop_back();
    } else {
      return false;
    }
  }
}

bool is_json_object(std::string_view body) {
  const size_t start = body.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && body[start] == '{' && is_well_formed_json(body);
}

}  // namespace kr
