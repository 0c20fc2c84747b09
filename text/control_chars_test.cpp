#include "text/control_chars.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr {
namespace {

TEST(BlankControls, Table) {
  using namespace std::string_literals;
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"", ""},
      {"plain text ~!", "plain text ~!"},
      {"a\x1b[2Jb", "a [2Jb"},
      {"line\r\nnext\tcol", "line  next col"},
      {"nul\0here"s, "nul here"},
      {"del\x7f", "del "},
      {"\x01\x1f", "  "},
      // C1 controls as UTF-8 (U+0085, U+009B) and as lone bytes: one blank each.
      {"a\xc2\x85"
       "b\xc2\x9b"
       "c",
       "a b c"},
      {"a\x9b"
       "b\x80",
       "a b "},
      // Not controls: kept byte for byte, invalid UTF-8 above 0x9F included.
      {"\xc2\xa0\xc3\xbc\xe2\x80\xa8\xf0\x9f\x99\x82",
       "\xc2\xa0\xc3\xbc\xe2\x80\xa8\xf0\x9f\x99\x82"},
      {"\xff\xfe\xc3(", "\xff\xfe\xc3("},
      {"%s%v", "%s%v"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.out, blank_controls(row.in)) << testing::PrintToString(row.in);
  }
}

}  // namespace
}  // namespace kr
