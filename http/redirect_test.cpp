/*
 * Runs next_hop over a table of redirect answers, then once more from an address that carries user
 * information. Each row pairs the arguments of one call with the result expected back, and a loop
 * passes them all against the same current address. Some rows break two rules at once, which pins
 * the order of the checks: limit, https, user information, then parsing. The expected addresses
 * also rest on parse_address and read_location, so a change in how those read an address can fail
 * here too.
 */
#include "http/redirect.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(Redirect, NextHop) {
  using Kind = NextHop::Kind;
  constexpr auto kPost = Method::kPost;
  constexpr auto kGet = Method::kGet;
  // Directory, query and fragment are all present so that each relative form resolves differently:
  // "next" replaces only page, "?q" keeps /dir/page and swaps the query, "/next" drops the whole
  // path. The fragment is there to be missing from the referer.
  const std::string here = "https://a.example/dir/page?x=1#frag";
  // The first four fields go into next_hop; from kind on they are what must come out.
  struct Row {
    long status;
    std::optional<std::string> location;
    // Redirects followed before this answer. next_hop adds one before comparing with the limit of
    // 10: 8 gives 9 and is followed, 9 gives 10 and stops.
    int redirects;
    Method method;
    Kind kind;
    // Compared with hop.address.text for kFollow and with hop.error_address for kTooMany and
    // kRefused. For kNone nothing is compared, hence the empty strings.
    std::string address_or_error_address;
    // Compared for kFollow only; the kPost in the other rows is filler.
    Method next_method;
    std::string cause;
  };
  const Row rows[] = {
      // Not a redirect, or nowhere to go: handed back.
      {200, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {300, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {304, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {305, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {306, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {399, "/elsewhere", 0, kPost, Kind::kNone, "", kPost, ""},
      {302, std::nullopt, 0, kPost, Kind::kNone, "", kPost, ""},
      {307, "", 0, kPost, Kind::kNone, "", kPost, ""},
      // 301/302/303 turn into a GET without a body; 307/308 keep the method.
      {301, "/next", 0, kPost, Kind::kFollow, "https://a.example/next", kGet, ""},
      {302, "next", 0, kPost, Kind::kFollow, "https://a.example/dir/next", kGet, ""},
      {303, "?q", 0, kPost, Kind::kFollow, "https://a.example/dir/page?q", kGet, ""},
      {307, "//b.example/p", 0, kPost, Kind::kFollow, "https://b.example/p", kPost, ""},
      {308, "https://c.example:8443/", 0, kPost, Kind::kFollow, "https://c.example:8443/", kPost,
       ""},
      // Once a GET, always a GET.
      {307, "/again", 3, kGet, Kind::kFollow, "https://a.example/again", kGet, ""},
      // The limit: nine redirects followed, the tenth answer is not.
      {302, "/ninth", 8, kPost, Kind::kFollow, "https://a.example/ninth", kGet, ""},
      {302, "/tenth", 9, kPost, Kind::kTooMany, "/tenth", kPost, "stopped after 10 redirects"},
      // The limit comes before the https rule.
      {307, "http://b.example/", 9, kPost, Kind::kTooMany, "http://b.example/", kPost,
       "stopped after 10 redirects"},
      // https only, the Location named as sent.
      {307, "http://b.example/x", 0, kPost, Kind::kRefused, "http://b.example/x", kPost,
       "redirect to a non-https address refused"},
      {301, "HTTP://b.example/x", 0, kPost, Kind::kRefused, "HTTP://b.example/x", kPost,
       "redirect to a non-https address refused"},
      {308, "ftp://b.example/", 0, kPost, Kind::kRefused, "ftp://b.example/", kPost,
       "redirect to a non-https address refused"},
      // User information in the Location, in any spelling libcurl reads it
      // in: refused, and named without it.
      {307, "https://u:pw@b.example/x", 0, kPost, Kind::kRefused, "https://b.example/x", kPost,
       "redirect to an address with user information refused"},
      {307, "https:/u:pw@b.example/x", 0, kPost, Kind::kRefused, "https://b.example/x", kPost,
       "redirect to an address with user information refused"},
      {307, "https:///u:pw@b.example/x", 0, kPost, Kind::kRefused, "https://b.example/x", kPost,
       "redirect to an address with user information refused"},
      {307, "HTTPS://u:pw@b.example/x", 0, kPost, Kind::kRefused, "https://b.example/x", kPost,
       "redirect to an address with user information refused"},
      {302, "//u@b.example/", 0, kPost, Kind::kRefused, "https://b.example/", kPost,
       "redirect to an address with user information refused"},
      {302, "http:/u:pw@b.example/", 0, kPost, Kind::kRefused, "http://b.example/", kPost,
       "redirect to a non-https address refused"},
      {302, "//u:pw@b.example/x", 9, kPost, Kind::kTooMany, "https://b.example/x", kPost,
       "stopped after 10 redirects"},
      {307, "https://u:pw@[bad/x", 0, kPost, Kind::kRefused, "https://[bad/x", kPost,
       "redirect to an address with user information refused"},
      {308, "/path@b.example", 0, kPost, Kind::kFollow, "https://a.example/path@b.example", kPost,
       ""},
      {307, "https://b.example/?to=u@c.example", 0, kPost, Kind::kFollow,
       "https://b.example/?to=u@c.example", kPost, ""},
      // An address that does not parse: the error names this hop.
      {307, "https://[bad/x", 0, kPost, Kind::kRefused, "shown", kPost,
       "failed to parse Location header \"https://[bad/x\": Bad IPv6 address"},
  };
  const HttpAddress current = *parse_address(here).address;
  for (const Row& row : rows) {
    // Names the failing row in the output; value_or covers the row without a Location.
    const std::string label = std::to_string(row.status) + " " + row.location.value_or("(none)") +
                              " after " + std::to_string(row.redirects);
    // "shown" is a marker that no Location contains: it may turn up as the error address only when
    // the Location does not parse, and would give away a hop wrongly named elsewhere.
    const NextHop hop =
        next_hop(current, "shown", row.method, row.status, row.location, row.redirects);
    // The switch below picks its checks by hop.kind, so a wrong kind has to end the test here;
    // otherwise the row's fields would be held against the wrong members.
    ASSERT_EQ(row.kind, hop.kind) << label;
    switch (hop.kind) {
      case Kind::kFollow:
        EXPECT_EQ(row.address_or_error_address, hop.address.text) << label;
        EXPECT_EQ(row.next_method, hop.method) << label;
        // Without the fragment.
        EXPECT_EQ("https://a.example/dir/page?x=1", hop.referer) << label;
        break;
      case Kind::kTooMany:
      case Kind::kRefused:
        EXPECT_EQ(row.address_or_error_address, hop.error_address) << label;
        EXPECT_EQ(row.cause, hop.cause) << label;
        break;
      case Kind::kNone:
        break;
    }
  }
}

// libcurl resolves a relative Location on the address's own user information,
// and would send it on: that hop is refused too.
TEST(Redirect, CredentialsCarriedOnAreRefused) {
  // The Location "/q" used below has no user information of its own, so a refusal can only come
  // from what it takes over from this address.
  const HttpAddress current = *parse_address("https://user:pw@a.example/p").address;
  const NextHop hop = next_hop(current, "", Method::kPost, 308, "/q", 0);
  ASSERT_EQ(NextHop::Kind::kRefused, hop.kind);
  // The address is given in full, though the Location was only "/q"; in the table "/tenth" is
  // named just as sent. Either way user:pw must not appear.
  EXPECT_EQ("https://a.example/q", hop.error_address);
  EXPECT_EQ("redirect to an address with user information refused", hop.cause);
}

}  // namespace kr
