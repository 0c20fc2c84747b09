#include "text/short_escape.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(ShortEscape, LettersBothWays) {
  struct Case {
    char byte;
    char json;  // letter in the JSON set, '\0' for none
    char c;     // letter in the C set
  };
  const Case cases[] = {
      {'"', '"', '"'},      {'\\', '\\', '\\'}, {'\b', 'b', 'b'},  {'\f', 'f', 'f'},
      {'\n', 'n', 'n'},     {'\r', 'r', 'r'},   {'\t', 't', 't'},  {'\a', '\0', 'a'},
      {'\v', '\0', 'v'},    {'/', '\0', '\0'},  {'a', '\0', '\0'}, {'\0', '\0', '\0'},
      {'\x1B', '\0', '\0'},
  };
  for (const Case& c : cases) {
    const auto byte = static_cast<char32_t>(static_cast<unsigned char>(c.byte));
    EXPECT_EQ(c.json, short_escape_letter(byte, EscapeSet::kJson)) << int(c.byte);
    EXPECT_EQ(c.c, short_escape_letter(byte, EscapeSet::kC)) << int(c.byte);
    if (c.json != '\0') {
      EXPECT_EQ(c.byte, short_escape_byte(c.json, EscapeSet::kJson));
    }
    if (c.c != '\0') {
      EXPECT_EQ(c.byte, short_escape_byte(c.c, EscapeSet::kC));
    }
  }
  // Letters that are no escape of the set, and code points beyond one byte.
  EXPECT_EQ('\0', short_escape_byte('a', EscapeSet::kJson));
  EXPECT_EQ('\0', short_escape_byte('v', EscapeSet::kJson));
  EXPECT_EQ('\0', short_escape_byte('u', EscapeSet::kC));
  EXPECT_EQ('\0', short_escape_byte('/', EscapeSet::kJson));
  EXPECT_EQ('\0', short_escape_letter(U'\u010A', EscapeSet::kC));  // low byte is '\n'
}

}  // namespace kr
