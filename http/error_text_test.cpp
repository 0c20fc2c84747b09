#include "http/error_text.hpp"

#include <gtest/gtest.h>

#include "report/events.hpp"

namespace kr {
namespace {

// The text as the run shows it, in an error line: the renderer blanks the
// cause's controls.
std::string shown(std::string_view address, std::string_view cause) {
  return std::get<ErrorEvent>(cleaned(ErrorEvent{Stage::kToken, client_error_text(address, cause)}))
      .text;
}

}  // namespace

TEST(ErrorText, NamesMethodAddressAndCause) {
  EXPECT_EQ(R"(Post "https://a.example/x": stopped after 10 redirects)",
            client_error_text("https://a.example/x", "stopped after 10 redirects"));
  EXPECT_EQ(R"(Post "http://a.example/\n": redirect to a non-https address refused)",
            client_error_text("http://a.example/\n", "redirect to a non-https address refused"));
}

TEST(ErrorText, BlanksControlCharactersOfTheCause) {
  // A certificate's subject name as libcurl quotes it, with a line of its own in it.
  EXPECT_EQ(R"(Post "https://a.example/": SSL: certificate subject name 'e  [2J  [1m  `)"
            R"(  KR Auth Response: {}' does not match target host name 'a.example')",
            shown("https://a.example/",
                  "SSL: certificate subject name 'e\x1b\x07[2J\x7f\xc2\x9b[1m "
                  "\xc2\x80`\r\nKR Auth Response: {}' does not match target "
                  "host name 'a.example'"));
  // A NUL, and a lone byte an 8-bit terminal takes for a C1 control.
  const char cause[] = {'a', '\0', 'b', '\x9b', 'c'};
  EXPECT_EQ(R"(Post "https://a.example/": a b c)",
            shown("https://a.example/", std::string_view(cause, sizeof cause)));
}

TEST(ErrorText, LeavesOutUserInformation) {
  // In any spelling libcurl reads user information in; the rows of the URL
  // API's reading are http_address_test.cpp's.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://u:s3cret@a.example/", R"(Post "https://a.example/": refused)"},
      {"https:/u:s3cret@a.example/", R"(Post "https://a.example/": refused)"},
      {"HTTPS:///u:s3cret@a.example/", R"(Post "https://a.example/": refused)"},
      {"//u:s3cret@a.example/", R"(Post "//a.example/": refused)"},
      {"https://u:s3cret@[bad/", R"(Post "https://[bad/": refused)"},
  };
  for (const auto& [address, text] : cases) {
    EXPECT_EQ(text, client_error_text(address, "refused")) << address;
  }
}

}  // namespace kr
