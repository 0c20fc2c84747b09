#include "report/events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr {
namespace {

using namespace std::string_literals;

struct Row {
  Event event;
  std::string text;
  std::string json;
};

TEST(Events, BothRenderings) {
  const std::string body = "{\"a\":1}\0\xff\n"s;
  // clang-format off
  const Row rows[] = {
      {CodeEvent{"https://x.test/link", "AB12", 900, 5, "Open <page>\r\nand \"enter\" AB12"},
       "Open <page>\r\nand \"enter\" AB12\n",
       R"({"event":"code","verification_uri":"https://x.test/link","user_code":"AB12",)"
       R"("expires_in":900,"interval":5,"message":"Open \u003cpage\u003e\r\nand \"enter\" AB12"})" "\n"},
      // Without a message the text line names the page and the code, their
      // controls blanked; the JSON event keeps the message as it came.
      {CodeEvent{"https://x.test/l\x1b[2J", "AB\n12\x9b", 900, 5, ""},
       "To sign in, use a web browser to open the page https://x.test/l [2J and enter the code "
       "AB 12  to authenticate.\n",
       R"({"event":"code","verification_uri":"https://x.test/l\u001b[2J","user_code":"AB\n12\ufffd",)"
       R"("expires_in":900,"interval":5,"message":""})" "\n"},
      {CodeEvent{"", "AB12", 900, 5, ""}, "\n",
       R"({"event":"code","verification_uri":"","user_code":"AB12","expires_in":900,"interval":5,)"
       R"("message":""})" "\n"},
      {CodeEvent{"https://x.test/link", "", 900, 5, ""}, "\n",
       R"({"event":"code","verification_uri":"https://x.test/link","user_code":"","expires_in":900,)"
       R"("interval":5,"message":""})" "\n"},
      {AuthenticatedEvent{}, "Authenticated!\n", "{\"event\":\"authenticated\"}\n"},
      {HashWarningEvent{}, "Warning: Inconsistant user hash!\n",
       "{\"event\":\"warning\",\"text\":\"inconsistent user hash\"}\n"},
      // The login body goes out as received, or as a JSON string of it.
      {LoginEvent{200, body}, "KR Auth Response: " + body + "\n",
       R"({"event":"login","status":200,"complete":true,"body":"{\"a\":1}\u0000\ufffd\n"})" "\n"},
      {LoginEvent{403, ""}, "KR Auth Response: \n",
       "{\"event\":\"login\",\"status\":403,\"complete\":true,\"body\":\"\"}\n"},
      // A cut body prints as it came; only the JSON event says so (the line
      // before it, an error event, says why).
      {LoginEvent{200, "{\"a\"", false}, "KR Auth Response: {\"a\"\n",
       R"({"event":"login","status":200,"complete":false,"body":"{\"a\""})" "\n"},
      {ErrorEvent{Stage::kDeviceCode, "Post \"https://a.test/\": refused", std::nullopt,
                  std::nullopt, "", ""},
       "Device Auth Step: Post \"https://a.test/\": refused\n",
       R"({"event":"error","stage":"device_code","text":"Post \"https://a.test/\": refused"})" "\n"},
      {ErrorEvent{Stage::kToken, "expired_token", 400, std::nullopt, "AADSTS70000", "run again"},
       "Authentication Request Error: expired_token\n",
       R"({"event":"error","stage":"token","text":"expired_token","status":400,)"
       R"("aadsts":"AADSTS70000","advice":"run again"})" "\n"},
      {ErrorEvent{Stage::kUserAuth, "401 Unauthorized", 401, std::nullopt, "", ""},
       "XboxLive Error: 401 Unauthorized\n",
       R"({"event":"error","stage":"user_auth","text":"401 Unauthorized","status":401})" "\n"},
      {ErrorEvent{Stage::kXstsXbox, "no profile", 401, 2148916233, "", "sign in"},
       "XboxLive STS error: no profile\n",
       R"({"event":"error","stage":"xsts_xbox","text":"no profile","status":401,)"
       R"("xerr":2148916233,"advice":"sign in"})" "\n"},
      {ErrorEvent{Stage::kXstsKorrimar, "t", 500, std::nullopt, "", ""},
       "Korrimar STS error: t\n",
       R"({"event":"error","stage":"xsts_korrimar","text":"t","status":500})" "\n"},
      {ErrorEvent{Stage::kLogin, "%s", std::nullopt, std::nullopt, "", ""}, "KR Auth Error: %s\n",
       R"({"event":"error","stage":"login","text":"%s"})" "\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, render_text(row.event));
    EXPECT_EQ(row.json, render_json(row.event));
  }
}

}  // namespace
}  // namespace kr
