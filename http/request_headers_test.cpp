/*
 * Checks the spelling of header names and the complete header list built for a request. The list
 * is compared as a whole, so a line that is missing, extra or out of place fails the row just as a
 * wrong value does.
 */
#include "http/request_headers.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(RequestHeaders, CanonicalNames) {
  // The digit in "1a-2b" uses up the capital at the start of each part, so the letters after it
  // stay lower case. An underscore is part of a token but starts no new word, hence "X_y-Z". One
  // character outside the token set, such as a blank or a colon, leaves the whole name as given.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x-xbl-contract-version", "X-Xbl-Contract-Version"},
      {"CONTENT-TYPE", "Content-Type"},
      {"content-type", "Content-Type"},
      {"accept", "Accept"},
      {"x-ABC-def", "X-Abc-Def"},
      {"-a--b-", "-A--B-"},
      {"x_y-z", "X_y-Z"},
      {"1a-2b", "1a-2b"},
      {"www-authenticate", "Www-Authenticate"},
      // Not a token: left alone.
      {"bad name", "bad name"},
      {"x:y", "x:y"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [name, canonical] : cases) EXPECT_EQ(canonical, canonical_header_name(name));
}

TEST(RequestHeaders, WireOrder) {
  struct Case {
    // Describes the row and is printed when it fails.
    const char* what;
    HeaderList own;
    // No value means no Content-Length line, which differs from 0.
    std::optional<size_t> length;
    HeaderList lines;
    bool gzip;
  };
  // In the row with repeated names, "b" is respelled as "B" before sorting, so its value 1 comes
  // ahead of the 3 given later under "B". "A-B" lands between them and "A", since a shorter name
  // sorts before a longer one that begins with it.
  const Case cases[] = {
      {"a form post",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       42,
       {{"User-Agent", "kr/1"},
        {"Content-Length", "42"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept-Encoding", "gzip"}},
       true},
      {"the user-authentication post, sorted by canonical name",
       {{"x-xbl-contract-version", "1"},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"}},
       7,
       {{"User-Agent", "kr/1"},
        {"Content-Length", "7"},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"X-Xbl-Contract-Version", "1"},
        {"Accept-Encoding", "gzip"}},
       true},
      {"an empty POST still says its length",
       {},
       0,
       {{"User-Agent", "kr/1"}, {"Content-Length", "0"}, {"Accept-Encoding", "gzip"}},
       true},
      {"a GET after a redirect has no length",
       {{"Referer", "https://a.example/"}, {"Content-Type", "application/json"}},
       std::nullopt,
       {{"User-Agent", "kr/1"},
        {"Content-Type", "application/json"},
        {"Referer", "https://a.example/"},
        {"Accept-Encoding", "gzip"}},
       true},
      {"repeated names keep their order, sorted by bytes (upper case first)",
       {{"b", "1"}, {"A", "2"}, {"B", "3"}, {"a-b", "4"}, {"A", "5"}},
       std::nullopt,
       {{"User-Agent", "kr/1"},
        {"A", "2"},
        {"A", "5"},
        {"A-B", "4"},
        {"B", "1"},
        {"B", "3"},
        {"Accept-Encoding", "gzip"}},
       true},
      {"own Host and Content-Length give way; own User-Agent replaces the default",
       {{"host", "evil.example"}, {"content-length", "999"}, {"user-agent", "mine"}},
       3,
       {{"User-Agent", "mine"}, {"Content-Length", "3"}, {"Accept-Encoding", "gzip"}},
       true},
      {"an own empty User-Agent sends none",
       {{"User-Agent", ""}},
       std::nullopt,
       {{"Accept-Encoding", "gzip"}},
       true},
      {"an own Accept-Encoding: nothing asked, nothing inflated",
       {{"accept-encoding", "br"}},
       std::nullopt,
       {{"User-Agent", "kr/1"}, {"Accept-Encoding", "br"}},
       false},
      {"an own Range: nothing asked",
       {{"Range", "bytes=0-1"}},
       std::nullopt,
       {{"User-Agent", "kr/1"}, {"Range", "bytes=0-1"}},
       false},
      {"values lose line breaks and surrounding blanks",
       {{"X-A", "  one\r\nTwo: 2 \t"}, {"X-B", ""}},
       std::nullopt,
       {{"User-Agent", "kr/1"}, {"X-A", "one  Two: 2"}, {"X-B", ""}, {"Accept-Encoding", "gzip"}},
       true},
  };
  for (const auto& c : cases) {
    // The default user agent is the same for every row, so a different or absent User-Agent line
    // can only come from the row's own headers.
    const RequestHeaders headers = request_headers(c.own, c.length, "kr/1");
    EXPECT_EQ(c.lines, headers.lines) << c.what;
    // Checked apart from the lines: a row with its own Accept-Encoding still has that header in
    // the list, yet the flag must be false so that the answer is not inflated.
    EXPECT_EQ(c.gzip, headers.asks_gzip) << c.what;
  }
}

}  // namespace kr
