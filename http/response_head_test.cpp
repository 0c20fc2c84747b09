/*
 * Checks ResponseHead from the outside, with tables of header lines and the results expected of
 * them. Each case gets a fresh object, since a finished head ignores further lines, and feeds it
 * in wire order before reading anything back. The first test covers which head is picked and how
 * its fields are looked up; the second keeps the status line fixed and varies the length fields
 * alone.
 */
#include "http/response_head.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kr {

// Location stands for the fields here: it shows whether a field was kept, dropped, unfolded or
// taken from the wrong head.
TEST(ResponseHead, PicksTheFinalAnswer) {
  struct Case {
    // Printed when a check fails, as the loop gives no other hint of which case it was in.
    const char* what;
    // Views of string literals, which live as long as the program, so the table owns no text. The
    // line ends are part of the input.
    std::vector<std::string_view> lines;
    bool complete;
    long status;
    std::string_view status_line;
    // nullopt means no such field, "" a field without a value; the two must stay apart.
    std::optional<std::string> location;
  };
  // In the folding case "Location: /a", "\t b" and " c " are joined to "Location: /a b c", each
  // piece trimmed and put after one blank. A head that is unfinished or interim still reports its
  // status and status line, so those cases expect 200 or 100 together with complete == false. In
  // the trailer case the second Location comes after the empty line that completed the 307 head,
  // so the first one stands.
  const Case cases[] = {
      {"a plain answer",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"},
       true,
       200,
       "HTTP/1.1 200 OK",
       std::nullopt},
      {"a bare code", {"HTTP/1.1 201\r\n", "\r\n"}, true, 201, "HTTP/1.1 201", std::nullopt},
      {"head not finished yet",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n"},
       false,
       200,
       "HTTP/1.1 200 OK",
       std::nullopt},
      {"nothing yet", {}, false, 0, "", std::nullopt},
      {"interim answers come first",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n",
        "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       "/next"},
      {"only an interim answer so far",
       {"HTTP/1.1 100 Continue\r\n", "\r\n"},
       false,
       100,
       "HTTP/1.1 100 Continue",
       std::nullopt},
      {"interim fields do not leak into the final head",
       {"HTTP/1.1 103 Early Hints\r\n", "Location: /early\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
        "\r\n"},
       true,
       200,
       "HTTP/1.1 200 OK",
       std::nullopt},
      {"trailers after the body change nothing",
       {"HTTP/1.1 307 Temporary Redirect\r\n", "Location: https://a.example/x\r\n", "\r\n",
        "Location: https://evil.example/\r\n", "\r\n"},
       true,
       307,
       "HTTP/1.1 307 Temporary Redirect",
       "https://a.example/x"},
      {"HTTP/2 as libcurl writes it",
       {"HTTP/2 301 \r\n", "location:  https://b.example/  \r\n", "\r\n"},
       true,
       301,
       "HTTP/2 301 ",
       "https://b.example/"},
      {"the first of two fields, any case",
       {"HTTP/1.1 302 Found\r\n", "LOCATION: /one\r\n", "location: /two\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       "/one"},
      {"an empty Location is still there",
       {"HTTP/1.1 302 Found\r\n", "Location:\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       ""},
      {"bare line feeds",
       {"HTTP/1.1 404 Gone Fishing\n", "\n"},
       true,
       404,
       "HTTP/1.1 404 Gone Fishing",
       std::nullopt},
      {"a folded field is unfolded",
       {"HTTP/1.1 302 Found\r\n", "Location:\r\n", " \t/folded\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       "/folded"},
      {"each fold reads as one blank",
       {"HTTP/1.1 302 Found\r\n", "Location: /a\r\n", "\t b\r\n", " c \r\n", "X: y\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       "/a b c"},
      {"a fold right after the status line belongs to no field",
       {"HTTP/1.1 302 Found\r\n", " Location: /x\r\n", "\r\n"},
       true,
       302,
       "HTTP/1.1 302 Found",
       std::nullopt},
      {"phrase kept as received",
       {"HTTP/1.1  400   Nope  \r\n", "\r\n"},
       true,
       400,
       "HTTP/1.1  400   Nope  ",
       std::nullopt},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    // Complete or not, the head takes every line of the case; ignoring the late ones is its own
    // job.
    for (const auto line : c.lines) head.add_line(line);
    EXPECT_EQ(c.complete, head.complete()) << c.what;
    EXPECT_EQ(c.status, head.status()) << c.what;
    EXPECT_EQ(c.status_line, head.status_line()) << c.what;
    // Read after all lines are in, so a trailer or a later head that replaced the field would show
    // up here.
    EXPECT_EQ(c.location, head.field("Location")) << c.what;
  }
}

// A head without a length and one with an unusable length both have no value; the invalid flag
// alone tells them apart.
TEST(ResponseHead, ReadsOneContentLengthOrFindsItInvalid) {
  struct Case {
    const char* what;
    // Without line ends, which the loop adds.
    std::vector<std::string_view> fields;
    std::optional<unsigned long long> value;
    bool invalid;
  };
  // The digit limit is checked before the number is built: the nineteen digits of
  // 1234567890123456789 would fit an unsigned 64-bit integer and are refused all the same, while
  // eighteen pass. Blanks are trimmed around a list member but not within it, so "  452  " is 452
  // and "4 52" is invalid.
  const Case cases[] = {
      {"none", {}, std::nullopt, false},
      {"plain digits", {"Content-Length: 452"}, 452, false},
      {"zero", {"content-length: 0"}, 0, false},
      {"blanks around it", {"Content-Length:   452  "}, 452, false},
      {"the same value twice", {"Content-Length: 452", "CONTENT-LENGTH: 452"}, 452, false},
      {"a list of one value", {"Content-Length: 452, 452"}, 452, false},
      {"digits then a letter", {"Content-Length: 60x"}, std::nullopt, true},
      {"a sign", {"Content-Length: +60"}, std::nullopt, true},
      {"a negative length", {"Content-Length: -1"}, std::nullopt, true},
      {"a list of two values", {"Content-Length: 60, 452"}, std::nullopt, true},
      {"two fields that differ", {"Content-Length: 60", "Content-Length: 452"}, std::nullopt, true},
      {"an empty value", {"Content-Length:"}, std::nullopt, true},
      {"an empty list member", {"Content-Length: 60,"}, std::nullopt, true},
      {"a blank inside", {"Content-Length: 4 52"}, std::nullopt, true},
      {"a hexadecimal length", {"Content-Length: 0x1c4"}, std::nullopt, true},
      {"more digits than any length", {"Content-Length: 1234567890123456789"}, std::nullopt, true},
      {"eighteen digits", {"Content-Length: 123456789012345678"}, 123456789012345678ULL, false},
  };
  for (const auto& c : cases) {
    ResponseHead head;
    // Fields are stored only inside a head, so without this line each case would look like "none".
    head.add_line("HTTP/1.1 200 OK\r\n");
    // The joined string is a temporary; add_line() stores its own copy of the field before it
    // goes.
    for (const auto field : c.fields) head.add_line(std::string(field) + "\r\n");
    // Ends the head as a real answer would; content_length() itself does not ask whether the head
    // is complete.
    head.add_line("\r\n");
    const ContentLength length = head.content_length();
    EXPECT_EQ(c.value, length.value) << c.what;
    EXPECT_EQ(c.invalid, length.invalid) << c.what;
  }
}

}  // namespace kr
