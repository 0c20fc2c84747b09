#include "text/quoted_text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kr {

TEST(QuotedText, QuotesTheAddress) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example/p?q=1", R"("https://a.example/p?q=1")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a b", R"("a b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Printable characters past ASCII stay as they are.
      {"https://\xC3\xA9t\xC3\xA9.example/\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"https://\xC3\xA9t\xC3\xA9.example/\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 are escaped one by one.
      {"a\xFF\xC3", R"("a\xff\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      // Unprintable characters past ASCII.
      {"\xC2\x85", R"("\u0085")"},      // C1 control
      {"\xC2\xA0", R"("\u00a0")"},      // no-break space
      {"\xC2\xAD", R"("\u00ad")"},      // soft hyphen
      {"\xE2\x80\x8B", R"("\u200b")"},  // zero-width space
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xAE", R"("\u202e")"},  // right-to-left override
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xEE\x80\x80", R"("\ue000")"},  // private use
      {"\xEF\xBF\xBF", R"("\uffff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xF4\x8F\xBF\xBD", R"("\U0010fffd")"},  // plane 16 private use
  };
  for (const auto& [address, quoted] : cases) EXPECT_EQ(quoted, quote_address(address));
}

}  // namespace kr
