#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include "records/request_records.hpp"

namespace kr {
namespace {

std::string json_quoted(std::string_view text, JsonControls controls = JsonControls::kC0) {
  std::string out;
  append_json_string(out, text, controls);
  return out;
}

}  // namespace

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(R"("")", json_quoted(""));
  EXPECT_EQ(R"("a\"b\\c/d")", json_quoted("a\"b\\c/d"));
  EXPECT_EQ(R"("\b\f\n\r\t")", json_quoted("\b\f\n\r\t"));
  EXPECT_EQ(R"("\u0000\u0001\u001f\u000b")", json_quoted(std::string("\0\x01\x1f\x0b", 4)));
  EXPECT_EQ(R"("\u003c\u003e\u0026")", json_quoted("<>&"));
  EXPECT_EQ("\"\x7f\"", json_quoted("\x7f"));
  EXPECT_EQ(R"("\u2028\u2029")", json_quoted("\xE2\x80\xA8\xE2\x80\xA9"));
  // Valid UTF-8 from U+0080 up passes unchanged, 4-byte forms included.
  EXPECT_EQ("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
            json_quoted("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // Every byte that is not part of valid UTF-8 becomes one \ufffd.
  EXPECT_EQ(R"("a\ufffdb")", json_quoted("a\xFF"
                                         "b"));
  EXPECT_EQ(R"("\ufffd\ufffd")", json_quoted("\xE2\x82"));            // truncated sequence
  EXPECT_EQ(R"("\ufffd\ufffd")", json_quoted("\xC0\xAF"));            // overlong
  EXPECT_EQ(R"("\ufffd\ufffd\ufffd")", json_quoted("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(R"("\ufffd\ufffd\ufffd\ufffd")", json_quoted("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ("\"\\ufffd\xC3\xA9\"", json_quoted("\x80\xC3\xA9"));
}

TEST(JsonWriter, OutputEscapesDelAndC1Too) {
  constexpr JsonControls kAll = JsonControls::kC0DelC1;
  EXPECT_EQ(R"("\u007f")", json_quoted("\x7f", kAll));
  EXPECT_EQ(R"("\u0080\u009b\u009f")", json_quoted("\xC2\x80\xC2\x9B\xC2\x9F", kAll));
  // The rest as in request bodies: U+00A0 is no control, a lone 0x9B no character.
  EXPECT_EQ("\"\xC2\xA0\xC3\xA9\"", json_quoted("\xC2\xA0\xC3\xA9", kAll));
  EXPECT_EQ(R"("\ufffd\n\u001b\u003c")", json_quoted("\x9B\n\x1b<", kAll));
  // Request bodies keep DEL and C1 as they are.
  EXPECT_EQ("\"\x7f\xC2\x9B\"", json_quoted("\x7f\xC2\x9B"));
}

TEST(JsonWriter, RequestRecords) {
  UserAuthRequest user{{"RPS", "user.auth.example", "d=tok"}, "http://auth.example", "JWT"};
  EXPECT_EQ(
      R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.example","RpsTicket":"d=tok"},)"
      R"("RelyingParty":"http://auth.example","TokenType":"JWT"})",
      to_json(user));

  XstsRequest xsts{{"RETAIL", {"u<t"}}, "rp://api.example/", "JWT"};
  EXPECT_EQ(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["u\u003ct"]},)"
            R"("RelyingParty":"rp://api.example/","TokenType":"JWT"})",
            to_json(xsts));
  XstsRequest empty_tokens{{"RETAIL", {}}, "", ""};
  EXPECT_EQ(
      R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[]},"RelyingParty":"","TokenType":""})",
      to_json(empty_tokens));

  EXPECT_EQ(R"({"identityToken":"XBL3.0 x=h;t\u0026","ensureLegacyEnabled":true})",
            to_json(LoginRequest{"XBL3.0 x=h;t&", true}));
  EXPECT_EQ(R"({"identityToken":"","ensureLegacyEnabled":false})", to_json(LoginRequest{}));
}

}  // namespace kr
