// Reading through a body that is_well_formed_json has already accepted, so
// nothing here checks the grammar again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kr {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // The next byte after any whitespace; '\0' at the end.
  char peek() {
    skip_ws();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  // Consumes the structural byte peek() returned.
  void advance() { ++pos_; }
  // peek() and advance() in one.
  char take() {
    const char c = peek();
    ++pos_;
    return c;
  }

  // The string value at the cursor, escapes resolved: unpaired surrogate
  // escapes and each byte of invalid UTF-8 become U+FFFD.
  void read_string(std::string& out);
  // The literal text of the number at the cursor.
  std::string_view read_number();
  // Any value, however deeply nested, without recursion.
  void skip_value();

 private:
  void skip_ws();
  void skip_string();
  char32_t read_hex4();

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace kr
