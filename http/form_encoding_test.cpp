#include "http/form_encoding.hpp"

#include <gtest/gtest.h>

namespace kr {

TEST(FormEncoding, SortsKeysAndEscapes) {
  EXPECT_EQ(
      "client_id=abc&scope=XboxLive.SignIn+XboxLive.offline_access",
      form_encode({{"scope", "XboxLive.SignIn XboxLive.offline_access"}, {"client_id", "abc"}}));
  EXPECT_EQ(
      "client_id=c&device_code=d&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code",
      form_encode({{"client_id", "c"},
                   {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                   {"device_code", "d"}}));
  EXPECT_EQ("", form_encode({}));
  EXPECT_EQ("a=", form_encode({{"a", ""}}));
  EXPECT_EQ("AZaz09-._~=%21%2A%27%28%29%3B%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D",
            form_encode({{"AZaz09-._~", "!*'();@&=+$,/?%#[]"}}));
  // Bytes past ASCII, NUL and controls are escaped one by one, upper-case hex.
  EXPECT_EQ("k=%C3%A9%00%7F%FF%0A", form_encode({{"k", std::string("\xC3\xA9\0\x7F\xFF\n", 6)}}));
  // Sorting compares raw bytes before escaping: "B" < "a" < "\xC3".
  EXPECT_EQ("B=1&a=2&%C3%A9=3", form_encode({{"\xC3\xA9", "3"}, {"a", "2"}, {"B", "1"}}));
  // A key that escapes differently still sorts by its raw bytes: " " (0x20) < "!" (0x21).
  EXPECT_EQ("+=1&%21=2", form_encode({{"!", "2"}, {" ", "1"}}));
}

}  // namespace kr
