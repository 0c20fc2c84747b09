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
      {"https://[fe80::1%25lo]:4443/", "https", "fe80::1", "4443"},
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
    const AddressResult r = read_location(base, location).resolved;
    ASSERT_TRUE(r.address) << location << ": " << r.error;
    EXPECT_EQ(resolved, r.address->text) << location;
  }
  EXPECT_FALSE(read_location(base, "https://").resolved.address);
}

// What the client judges of a Location is what libcurl reads in it: its
// scheme, whether it names a user or password, and how a message shows it.
TEST(HttpAddress, ReadsALocationAsLibcurlDoes) {
  const HttpAddress base = *parse_address("https://a.example/dir/page").address;
  struct Row {
    std::string_view location;
    std::string_view scheme;
    bool user_info;
    std::string_view shown;
    std::string_view resolved;  // or, when it does not parse, why
  };
  const Row rows[] = {
      {"/next", "https", false, "/next", "https://a.example/next"},
      {"//b.example/", "https", false, "//b.example/", "https://b.example/"},
      {"./next:page", "https", false, "./next:page", "https://a.example/dir/next:page"},
      {"https://b.example/", "https", false, "https://b.example/", "https://b.example/"},
      {"HTTPS://b.example/", "https", false, "HTTPS://b.example/", "https://b.example/"},
      {"http://b.example/", "http", false, "http://b.example/", "http://b.example/"},
      {"HTTP://b.example/", "http", false, "HTTP://b.example/", "http://b.example/"},
      {"ftp://b.example/", "ftp", false, "ftp://b.example/", "ftp://b.example/"},
      // libcurl's scheme may start with a digit.
      {"1http://x/", "1http", false, "1http://x/", "1http://x/"},
      {"/path@b.example", "https", false, "/path@b.example", "https://a.example/path@b.example"},
      {"https://b.example/?to=u@c.example", "https", false, "https://b.example/?to=u@c.example",
       "https://b.example/?to=u@c.example"},
      // User information, in every spelling libcurl reads it in: one to
      // three slashes, scheme-relative, capitals, empty.
      {"https://u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"https:/u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"https:///u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"//u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"///u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"HTTPS://u:s3cret@b.example/x", "https", true, "https://b.example/x",
       "https://u:s3cret@b.example/x"},
      {"http:/u:s3cret@b.example/x", "http", true, "http://b.example/x",
       "http://u:s3cret@b.example/x"},
      {"https://u@b.example/", "https", true, "https://b.example/", "https://u@b.example/"},
      {"https://@b.example/", "https", true, "https://b.example/", "https://@b.example/"},
      {"https://:@b.example/", "https", true, "https://b.example/", "https://:@b.example/"},
      {"https://u;o@b.example/", "https", true, "https://b.example/", "https://u;o@b.example/"},
      // Not parsed: the scheme and the user information found by hand.
      {"https:////u:s3cret@b.example/", "https", true, "https:////b.example/",
       "Unsupported number of slashes following scheme"},
      {"https://u:s3cret@[bad/x", "https", true, "https://[bad/x", "Bad IPv6 address"},
      {"https://u:s3 cret@b.example/", "https", true, "https://b.example/", "Bad password"},
      {"https://[bad/x", "https", false, "https://[bad/x", "Bad IPv6 address"},
      {"next:page", "next", false, "next:page", "Unsupported number of slashes following scheme"},
      {"mailto:a@b.example", "mailto", true, "b.example",
       "Unsupported number of slashes following scheme"},
      {"javascript:alert(1)", "javascript", false, "javascript:alert(1)",
       "Unsupported number of slashes following scheme"},
  };
  for (const Row& row : rows) {
    const Location read = read_location(base, row.location);
    EXPECT_EQ(row.scheme, read.scheme) << row.location;
    EXPECT_EQ(row.user_info, read.user_info) << row.location;
    EXPECT_EQ(row.shown, read.shown) << row.location;
    EXPECT_EQ(row.resolved,
              read.resolved.address ? read.resolved.address->text : read.resolved.error)
        << row.location;
    EXPECT_EQ(std::string::npos, read.shown.find("s3cret")) << row.location;
  }
}

TEST(HttpAddress, InAMessageWithoutUserInformation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example/x", "https://a.example/x"},
      {"HTTPS://A.example/x#f", "HTTPS://A.example/x#f"},  // as written
      {"https://u:pw@a.example/x", "https://a.example/x"},
      {"https:/u:pw@a.example/x", "https://a.example/x"},
      {"https:///u:pw@a.example/x", "https://a.example/x"},
      {"//u:pw@a.example/x", "//a.example/x"},  // no base to resolve it on
      {"/tenth?hop=10", "/tenth?hop=10"},
      {"https://u:pw@[bad/x", "https://[bad/x"},
  };
  for (const auto& [address, shown] : cases)
    EXPECT_EQ(shown, address_in_message(address)) << address;
}

// By hand, for what the URL API will not parse.
TEST(HttpAddress, WithoutUserInfoByHand) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://a.example/x", "https://a.example/x"},
      {"https://u:pw@a.example/x", "https://a.example/x"},
      {"https://u@a.example", "https://a.example"},
      {"https://a.example/?to=u@b.example", "https://a.example/?to=u@b.example"},
      {"https://u:pw@a.example?to=v@b.example", "https://a.example?to=v@b.example"},
      {"u:pw@a.example:3128", "a.example:3128"},  // no scheme
      {"@", ""},
      // One to three slashes, and a scheme-relative address.
      {"https:/u:pw@[a/x", "https:/[a/x"},
      {"https:///u:pw@[a/x", "https:///[a/x"},
      {"//u:pw@[a/x", "//[a/x"},
      {"/u:pw@a/x", "/u:pw@a/x"},  // a path
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(shown, without_user_info(address));
  // A proxy's address has no path: a '/' in its password does not end the user information.
  EXPECT_EQ("http://a:p/w@h:1", without_user_info("http://a:p/w@h:1"));
  EXPECT_EQ("http://h:1", without_user_info("http://a:p/w@h:1", AddressShape::kNoPath));
  EXPECT_EQ("h:1", without_user_info("a@b:p?w#@h:1", AddressShape::kNoPath));
  // A "://" is a scheme's only when nothing but scheme characters come before it.
  const std::pair<std::string_view, std::string_view> proxies[] = {
      {"user:SECRET://PW@127.0.0.1:9", "127.0.0.1:9"},
      {"user:SECRETPW@127.0.0.1:9/?next=http://x", "127.0.0.1:9/?next=http://x"},
      {"u@ser:p://w@h:1", "h:1"},
      {"1http://u:pw@h:1", "1http://h:1"},
      {"http://u:p://w@h:1", "http://h:1"},
      {"http:/u:pw@h:1", "http:/h:1"},
      {"socks5h://u:pw@h", "socks5h://h"},
      {"u:pw@h:1/?to=x@y", "y"},  // more, never less
  };
  for (const auto& [address, shown] : proxies) {
    EXPECT_EQ(shown, without_user_info(address, AddressShape::kNoPath)) << address;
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
