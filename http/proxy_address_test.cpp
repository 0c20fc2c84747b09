#include "http/proxy_address.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(ProxyAddress, TakesTheAddressApart) {
  struct Case {
    std::string_view text;
    std::string_view url;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", {}, {}},
      {"http://127.0.0.1", "http://127.0.0.1:80", {}, {}},
      {"https://proxy.example", "https://proxy.example:443", {}, {}},
      {"HTTPS://proxy.example/", "https://proxy.example:443", {}, {}},
      {"socks5h://proxy.example", "socks5h://proxy.example:1080", {}, {}},
      {"127.0.0.1:3128", "http://127.0.0.1:3128", {}, {}},
      {"proxy.example", "http://proxy.example:80", {}, {}},
      {"http://[::1]:3128", "http://[::1]:3128", {}, {}},
      {"http://alice:s3cret@127.0.0.1:3128", "http://127.0.0.1:3128", "alice", "s3cret"},
      {"alice:s3cret@127.0.0.1", "http://127.0.0.1:80", "alice", "s3cret"},
      {"http://alice@127.0.0.1:3128", "http://127.0.0.1:3128", "alice", {}},
      {"http://a%40b:p%3Aw%25@h.example:1", "http://h.example:1", "a@b", "p:w%"},
  };
  for (const Case& c : cases) {
    const ProxyAddressResult parsed = parse_proxy_address(c.text);
    ASSERT_TRUE(parsed.proxy) << c.text << ": " << parsed.error;
    EXPECT_EQ(c.url, parsed.proxy->url) << c.text;
    EXPECT_EQ(c.user, parsed.proxy->user) << c.text;
    EXPECT_EQ(c.password, parsed.proxy->password) << c.text;
  }
}

TEST(ProxyAddress, AMalformedAddressIsWordedWithoutItsCredentials) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://alice:s3cret@127.0.0.1:3128\r",
       R"(proxy address "http://127.0.0.1:3128\r": Port number was not a decimal number between 0 and 65535)"},
      {"http://alice:s3cret@127.0.0.1:3128 ",
       R"(proxy address "http://127.0.0.1:3128 ": Port number was not a decimal number between 0 and 65535)"},
      {"http://alice:s3cret@127.0.0.1:99999",
       R"(proxy address "http://127.0.0.1:99999": Port number was not a decimal number between 0 and 65535)"},
      {"http://alice:s3/cr?e#t@127.0.0.1:3128 ",
       R"(proxy address "http://127.0.0.1:3128 ": Bad fragment)"},
      {"htp://alice:s3cret@127.0.0.1:3128",
       R"(proxy address "htp://127.0.0.1:3128": unsupported proxy scheme)"},
      {"http://alice:s3 cret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": Bad password)"},
      {"http://alice:s3cret@proxy.example\x1b[2J",
       R"(proxy address "http://proxy.example\x1b[2J": Bad hostname)"},
  };
  for (const auto& [text, error] : cases) {
    const ProxyAddressResult parsed = parse_proxy_address(text);
    EXPECT_FALSE(parsed.proxy) << text;
    EXPECT_EQ(error, parsed.error);
  }
}

}  // namespace kr
