/*
 * Pins down the ASCII helpers with tables and edge values. The character classes are run over all
 * 256 bytes, hex digits are checked in both directions, and folding and trimming are also given
 * bytes they must leave alone. The tests share no state, so their order does not matter.
 */
#include "text/ascii_text.hpp"

#include <gtest/gtest.h>

namespace kr {

// Every byte value against the exact members of each class, so a byte above
// 0x7F or a neighbour of a range edit shows up.
TEST(AsciiText, ClassesHoldExactlyTheirMembers) {
  struct Case {
    const char* name;
    bool (*in_class)(char);
    std::string_view members;
  };
  const Case cases[] = {
      {"digit", is_digit, "0123456789"},
      {"alpha", is_alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"alnum", is_alnum, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"hex", is_hex, "0123456789ABCDEFabcdef"},
      {"token", is_token_char,
       "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz|~"},
  };
  for (const Case& c : cases) {
    for (int b = 0; b < 256; ++b) {
      const char ch = static_cast<char>(b);
      EXPECT_EQ(c.members.find(ch) != std::string_view::npos, c.in_class(ch))
          << c.name << " byte " << b;
    }
  }
}

TEST(AsciiText, HexDigits) {
  const std::string_view digits = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(v, hex_value(digits[v]));
    // 'A' | 0x20 is 'a', so hex_value reaches 10 for either case; decimal digits pass through
    // ascii_upper unchanged.
    EXPECT_EQ(v, hex_value(ascii_upper(digits[v])));
  }
  struct Case {
    unsigned char byte;
    HexCase hex_case;
    const char* expected;
  };
  const Case cases[] = {
      {0x00, HexCase::kLower, "00"}, {0x0A, HexCase::kLower, "0a"}, {0xA0, HexCase::kUpper, "A0"},
      {0x7F, HexCase::kLower, "7f"}, {0xFF, HexCase::kUpper, "FF"}, {0xC3, HexCase::kLower, "c3"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the digits are appended and that what was there
    // is kept.
    std::string out = "%";
    append_hex_byte(out, c.byte, c.hex_case);
    EXPECT_EQ(std::string("%") + c.expected, out) << int(c.byte);
  }
}

TEST(AsciiText, CaseAndTrimming) {
  EXPECT_EQ("content-type", ascii_lowered("Content-TYPE"));
  EXPECT_EQ("\xC3\x89t\xC3\xA9", ascii_lowered("\xC3\x89T\xC3\xA9"));  // only ASCII letters fold
  EXPECT_EQ('A', ascii_upper('a'));
  EXPECT_EQ('[', ascii_upper('['));
  // '@' is the byte just below 'A'; a range one too wide would turn it into '`'.
  EXPECT_EQ('@', ascii_lower('@'));
  EXPECT_TRUE(equals_ignoring_ascii_case("HTTPS", "https"));
  EXPECT_FALSE(equals_ignoring_ascii_case("https", "http"));
  // The second bytes differ only in bit 0x20, so folding by setting that bit without a range check
  // would make these equal.
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));

  EXPECT_EQ("a b", trim_blanks(" \t a b\t "));
  EXPECT_EQ("", trim_blanks(" \t "));
  EXPECT_EQ("", trim_blanks(""));
  EXPECT_EQ("\ra\n", trim_blanks("\ra\n"));  // only blanks and tabs
}

}  // namespace kr
