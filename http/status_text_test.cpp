/*
 * Pins down both status texts with tables of input and expected output. The HTTP/1.x cases look at
 * which blanks go and which stay, the HTTP/2 cases at the phrase table, which is reached through
 * http2_status_text() alone.
 */
#include "http/status_text.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(StatusText, Http1KeepsTheLineAfterTheVersion) {
  // Only blanks and tabs are looked for, so the UTF-8 bytes of a phrase pass through unchanged,
  // and a tab after the code is kept when a phrase follows it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"HTTP/1.1 200 OK", "200 OK"},
      {"HTTP/1.1 201", "201"},   // no phrase: the bare code
      {"HTTP/1.1 201 ", "201"},  // an empty phrase too
      {"HTTP/1.1 299 \t  ", "299"},
      {"HTTP/1.1 400 Nope", "400 Nope"},
      {"HTTP/1.1 200 Fine By Me", "200 Fine By Me"},
      {"HTTP/1.1   404 Not Here", "404 Not Here"},  // leading blanks go
      {"HTTP/1.1 500 Oops  ", "500 Oops  "},        // trailing ones stay, as received
      {"HTTP/1.1 200 \xC3\xA9t\xC3\xA9", "200 \xC3\xA9t\xC3\xA9"},
      {"HTTP/1.0 302 Found", "302 Found"},
      {"HTTP/1.1 200\tTabbed", "200\tTabbed"},
      {"HTTP/1.1", ""},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(text, http1_status_text(line)) << line;
}

TEST(StatusText, Http2UsesTheRegisteredPhrase) {
  // 100 and 511 are the first and last entries of the table. 299, 306 and 418 fall into gaps
  // between entries, while 599 and 999 lie past the last one, so both ways of finding nothing are
  // covered.
  const std::pair<long, std::string_view> cases[] = {
      {100, "100 Continue"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {201, "201 Created"},
      {203, "203 Non-Authoritative Information"},
      {226, "226 IM Used"},
      {301, "301 Moved Permanently"},
      {303, "303 See Other"},
      {307, "307 Temporary Redirect"},
      {308, "308 Permanent Redirect"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {407, "407 Proxy Authentication Required"},
      {413, "413 Content Too Large"},
      {414, "414 URI Too Long"},
      {416, "416 Range Not Satisfiable"},
      {422, "422 Unprocessable Content"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
      // Unregistered or "(Unused)": the bare code.
      {306, "306"},
      {418, "418"},
      {299, "299"},
      {599, "599"},
      {999, "999"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(text, http2_status_text(code)) << code;
}

}  // namespace kr
