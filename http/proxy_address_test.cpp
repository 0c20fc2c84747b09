#include "http/proxy_address.hpp"

#include <gtest/gtest.h>

#include <string>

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
      // Unencoded, up to the last '@': a '/', '?' or '#' there does not end the user information.
      {"alice:p@s/s?w#o%rd@127.0.0.1:9", "http://127.0.0.1:9", "alice", "p@s/s?w#o%rd"},
      {"user:SECRET://PW@127.0.0.1:9", "http://127.0.0.1:9", "user", "SECRET://PW"},
      {"user:SECRETPW@127.0.0.1:9/?next=http://x", "http://127.0.0.1:9", "user", "SECRETPW"},
      {"http://alice:3128/pw@127.0.0.1:9", "http://127.0.0.1:9", "alice", "3128/pw"},
      {"socks5h://a@b:c@127.0.0.1", "socks5h://127.0.0.1:1080", "a@b", "c"},
      // The slashes libcurl reads after a scheme: one to three.
      {"http:/alice:s3cret@127.0.0.1:9", "http://127.0.0.1:9", "alice", "s3cret"},
      {"HTTP:///alice:s3cret@127.0.0.1:9", "http://127.0.0.1:9", "alice", "s3cret"},
      // A link-local address keeps its zone id, encoded or not.
      {"http://[fe80::1%25lo]:3128", "http://[fe80::1%25lo]:3128", {}, {}},
      {"http://[fe80::1%lo]:3128", "http://[fe80::1%25lo]:3128", {}, {}},
      {"alice:s3cret@[fe80::1%25eth0]:3128", "http://[fe80::1%25eth0]:3128", "alice", "s3cret"},
      // Escapes of bytes that are no control character.
      {"http://alice:s3%20cr%7Eet%C3%A9@h:1", "http://h:1", "alice", "s3 cr~et\xC3\xA9"},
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
       R"(proxy address "http://127.0.0.1:3128 ": Port number was not a decimal number between 0 and 65535)"},
      {"htp://127.0.0.1:3128", R"(proxy address "htp://127.0.0.1:3128": unsupported proxy scheme)"},
      // "alice://s3cret@" may be the user alice with the password "//s3cret".
      {"htp://alice:s3cret@127.0.0.1:3128",
       R"(proxy address "127.0.0.1:3128": unsupported proxy scheme)"},
      {"http://alice:s3 cret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": Bad password)"},
      {"http://alice:s3cret@proxy.example\x1b[2J",
       R"(proxy address "http://proxy.example\x1b[2J": Bad hostname)"},
      // Basic credentials hold no control character, escaped or not.
      {"http://alice:s3%09cret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": control character in the password)"},
      {"http://alice:s3%0Acret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": control character in the password)"},
      {"http://alice:s3%00cret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": control character in the password)"},
      {"http://alice:s3%7fcret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": control character in the password)"},
      {"alice:s3%1Bcret@127.0.0.1:3128",
       R"(proxy address "127.0.0.1:3128": control character in the password)"},
      {"http://al%0Dice:s3cret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": control character in the user name)"},
      {"http://alice:s3\tcret@127.0.0.1:3128",
       R"(proxy address "http://127.0.0.1:3128": Bad password)"},
  };
  for (const auto& [text, error] : cases) {
    const ProxyAddressResult parsed = parse_proxy_address(text);
    EXPECT_FALSE(parsed.proxy) << text;
    EXPECT_EQ(error, parsed.error);
  }
}

// User names and passwords typed into an address unencoded, with and without a
// scheme, parsed or refused: none of their letters may reach what is shown.
TEST(ProxyAddress, NoPieceOfTheCredentialsIsShown) {
  const std::string_view schemes[] = {"", "http://", "HTTPS://", "socks5h://", "htp://"};
  const std::string_view users[] = {"USERNAME", "USER@NAME", "USER/NAME", "USER?NAME#",
                                    "USER%NAME"};
  const std::string_view passwords[] = {
      "",          "PWa@PWb", "PWa:PWb", "PWa/PWb",
      "PWa?PWb",   "PWa#PWb", "PWa%PWb", "PWa%",
      "PWa://PWb", "//PWa",   "@PWa",    "PWa@",
      "/PWa?",     "#PWa",    "9/PWa",   "PWa@PWb:PWc/PWd?PWe#PWf%PWg",
      "PWa\r",     "PWa PWb"};
  const std::string_view hosts[] = {"127.0.0.1:9",     "127.0.0.1:9/?next=http://x",
                                    "proxy.example",   "[::1]:3128",
                                    "127.0.0.1:99999", "127.0.0.1:9 ",
                                    "h\x1b[2J",        ""};
  const std::string_view markers[] = {"USER", "NAME", "PW"};
  for (const auto scheme : schemes) {
    for (const auto user : users) {
      for (const auto password : passwords) {
        for (const auto host : hosts) {
          std::string text(scheme);
          text.append(user);
          if (!password.empty()) text.append(":").append(password);
          text.append("@").append(host);
          const ProxyAddressResult parsed = parse_proxy_address(text);
          const std::string shown = parsed.proxy ? parsed.proxy->url : parsed.error;
          for (const auto marker : markers) {
            EXPECT_EQ(std::string::npos, shown.find(marker)) << text << " shows " << shown;
          }
          if (!parsed.proxy) continue;
          // Where it is used, it goes to the proxy as typed.
          EXPECT_EQ(user, parsed.proxy->user.value_or("")) << text;
          EXPECT_EQ(password, parsed.proxy->password.value_or("")) << text;
        }
      }
    }
  }
}

}  // namespace kr
