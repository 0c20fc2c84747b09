#include "http/http_address.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(HttpAddress, ParsesWhatTheProxyChoiceNeeds) {
  struct Case {
    std::string_view text;
    std::string_view scheme, host, port;
  };
  const Case cases[] = {
      {"https://login.example/consumers/oauth2/v2.0/token", "https", "login.example", "443"},
      {"https://a.example:8443/x", "https", "a.example", "8443"},
      {"HTTPS://A.example/", "https", "A.example", "443"},
      {"http://a.example/", "http", "a.example", "80"},
      {"https://127.0.0.1:4443/", "https", "127.0.0.1", "4443"},
      {"https://[::1]:4443/", "https", "::1", "4443"},
  };
  for (const Case& c : cases) {
    const AddressResult parsed = parse_address(c.text);
    ASSERT_TRUE(parsed.address) << c.text << ": " << parsed.error;
    EXPECT_EQ(c.scheme, parsed.address->scheme) << c.text;
    EXPECT_EQ(c.host, parsed.address->host) << c.text;
    EXPECT_EQ(c.port, parsed.address->port) << c.text;
  }
  EXPECT_FALSE(parse_address("https://").address);
  EXPECT_FALSE(parse_address("not an address").address);
}

TEST(HttpAddress, ResolvesLocations) {
  const HttpAddress base = *parse_address("https://a.example/dir/sub/page?old=1").address;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/next", "https://a.example/next"},
      {"next?x=1", "https://a.example/dir/sub/next?x=1"},
      {"../up", "https://a.example/dir/up"},
      {"?q=2", "https://a.example/dir/sub/page?q=2"},
      {"//b.example/p", "https://b.example/p"},
      {"https://c.example:8443/q", "https://c.example:8443/q"},
      {"http://d.example/", "http://d.example/"},
      {"/a b", "https://a.example/a%20b"},
  };
  for (const auto& [location, resolved] : cases) {
    const AddressResult r = resolve_location(base, location);
    ASSERT_TRUE(r.address) << location << ": " << r.error;
    EXPECT_EQ(resolved, r.address->text) << location;
  }
  EXPECT_FALSE(resolve_location(base, "https://").address);
}

TEST(HttpAddress, SchemeOfALocation) {
  const HttpAddress base = *parse_address("https://a.example/").address;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/next", "https"},
      {"//b.example/", "https"},
      {"next:page", "next"},  // a scheme as far as RFC 3986 goes
      {"./next:page", "https"},
      {"https://b.example/", "https"},
      {"HTTPS://b.example/", "https"},
      {"http://b.example/", "http"},
      {"HTTP://b.example/", "http"},
      {"ftp://b.example/", "ftp"},
      {"mailto:a@b.example", "mailto"},
      {"javascript:alert(1)", "javascript"},
      {"1http://x/", "https"},
      {"", "https"},
  };
  for (const auto& [location, scheme] : cases) {
    EXPECT_EQ(scheme, location_scheme(base, location)) << location;
  }
}

TEST(HttpAddress, RefererDropsCredentialsAndFragment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example/p?q=1", "https://a.example/p?q=1"},
      {"https://user:pw@a.example/p", "https://a.example/p"},
      {"https://a.example/p#part", "https://a.example/p"},
      {"https://a.example:8443/", "https://a.example:8443/"},
  };
  for (const auto& [address, referer] : cases) {
    EXPECT_EQ(referer, referer_for(*parse_address(address).address)) << address;
  }
}

}  // namespace kr
