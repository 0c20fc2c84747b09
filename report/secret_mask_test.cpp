#include "report/secret_mask.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "report/events.hpp"
#include "tests/tools/child_stdout.hpp"

namespace kr {
namespace {

using namespace std::string_literals;

// Tokens as services issue them hold what a form post or JSON changes.
const std::string kRefresh = "M.C5_BAY.-CQ+x/y=z*!~0";
const std::string kWithControl = "rt\x1b[2J\"q\x7f";
const std::string kDevice = "DAQABAAEAAAB+d/c==";

TEST(SecretMask, EveryFormOfEverySecret) {
  SecretMask mask;
  mask.add(kRefresh, Secret::kRefreshToken);
  mask.add(kWithControl, Secret::kRefreshToken);
  mask.add(kDevice, Secret::kDeviceCode);
  mask.add("acc", Secret::kAccessToken);
  mask.add("usr", Secret::kUserToken);
  mask.add("xsts", Secret::kXstsToken);
  mask.add("", Secret::kUserToken);  // nothing to hide
  struct Row {
    std::string text;
    std::string shown;
  };
  // clang-format off
  const Row rows[] = {
      {"got " + kRefresh, "got [refresh token]"},
      // As the form post sent it.
      {"got refresh_token=M.C5_BAY.-CQ%2Bx%2Fy%3Dz%2A%21~0&scope=s",
       "got refresh_token=[refresh token]&scope=s"},
      // As the stored file and the JSON writer have it, and as a quoted text
      // shows it, controls blanked; DEL stays in JSON and is blanked after.
      {"got rt\x1b[2J\"q\x7f", "got [refresh token]"},
      {R"(got {"refresh_token":"rt\u001b[2J\"q)" "\x7f" R"("})",
       R"(got {"refresh_token":"[refresh token]"})"},
      {"got rt [2J\"q ", "got [refresh token]"},
      {R"(got rt\u001b[2J\"q )", "got [refresh token]"},
      {"got rt%1B%5B2J%22q%7F", "got [refresh token]"},
      // As a redirect's address quotes it.
      {R"(Post "https://a.test/?rt=rt\x1b[2J\"q\x7f": refused)",
       R"(Post "https://a.test/?rt=[refresh token]": refused)"},
      {"device_code=DAQABAAEAAAB%2Bd%2Fc%3D%3D&x=" + kDevice, "device_code=[device code]&x=[device code]"},
      // Each secret by its own name, wherever and however often it shows.
      {"accusrxsts", "[access token][user token][XSTS token]"},
      {"d=acc;acc", "d=[access token];[access token]"},
      // A piece of a form is no form; the name itself is not masked again.
      {"M.C5_BAY.-CQ+x/y", "M.C5_BAY.-CQ+x/y"},
      {"[refresh token]", "[refresh token]"},
      {"", ""},
      {"nothing here", "nothing here"},
  };
  // clang-format on
  for (const Row& row : rows) EXPECT_EQ(row.shown, mask.apply(row.text)) << row.text;
}

TEST(SecretMask, EachLongLineOfASecretThatSpansLines) {
  SecretMask mask;
  mask.add("first-line-of-it\r\nshort\nthe-last-line", Secret::kRefreshToken);
  EXPECT_EQ("got [refresh token]", mask.apply("got first-line-of-it"));
  EXPECT_EQ("got [refresh token]", mask.apply("got first-line-of-it  short the-last-line"));
  EXPECT_EQ("[refresh token] short [refresh token]",
            mask.apply("first-line-of-it short the-last-line"));
  EXPECT_EQ("got [refresh token]", mask.apply("got first-line-of-it%0D%0Ashort%0Athe-last-line"));
}

TEST(SecretMask, TheLongerOfTwoOverlappingFormsWins) {
  SecretMask mask;
  mask.add("abc", Secret::kAccessToken);
  mask.add("abcdef", Secret::kRefreshToken);
  EXPECT_EQ("[refresh token] [access token]", mask.apply("abcdef abc"));
  EXPECT_EQ("x[access token]", mask.apply("xabc"));
}

TEST(SecretMask, EventsHideEverySecretButTheLoginBody) {
  SecretMask mask;
  mask.add(kDevice, Secret::kDeviceCode);
  mask.add(kRefresh, Secret::kRefreshToken);
  EXPECT_EQ("Authentication Request Error: invalid_grant: got [refresh token]\n",
            render_text(masked(ErrorEvent{Stage::kToken, "invalid_grant: got " + kRefresh}, mask)));
  EXPECT_EQ(
      R"({"event":"error","stage":"token","text":"t","aadsts":"[device code]",)"
      R"("advice":"[refresh token]"})"
      "\n",
      render_json(masked(
          ErrorEvent{.stage = Stage::kToken, .text = "t", .aadsts = kDevice, .advice = kRefresh},
          mask)));
  EXPECT_EQ("Session: could not write /s/[refresh token]: full\n",
            render_text(masked(SessionEvent{SessionAction::kSaveFailed, "/s/" + kRefresh,
                                            "could not write /s/" + kRefresh + ": full"},
                               mask)));
  EXPECT_EQ("Enter [device code] at [device code]\n",
            render_text(masked(
                CodeEvent{kDevice, "AB", 900, 5, "Enter " + kDevice + " at " + kDevice}, mask)));
  // Built from the page and the code, both masked.
  EXPECT_EQ(
      "To sign in, use a web browser to open the page https://a.test/[device code] and "
      "enter the code AB to authenticate.\n",
      render_text(masked(CodeEvent{"https://a.test/" + kDevice, "AB", 900, 5, ""}, mask)));
  // The login answer is the run's output.
  const std::string body = "{\"echo\":\"" + kRefresh + "\"}";
  EXPECT_EQ("KR Auth Response: " + body + "\n", render_text(masked(LoginEvent{200, body}, mask)));
}

// What a reporter in mode writes to standard output, read back through a
// pipe in a child process.
std::string reported(OutputMode mode, const std::function<void(Reporter&)>& run) {
  return testing::child_stdout([&] {
           Reporter reporter(mode);
           run(reporter);
           return 0;
         })
      .out;
}

TEST(SecretMask, AReporterHidesASecretInEveryFormItsLineShows) {
  // The reporter blanks a service's text before it masks: a secret is hidden
  // as it came and as the blanked line would show it, even when the service
  // quoted it with other controls than it holds.
  const std::string other_controls = "rt\x01[2J\"q\x9b";
  struct Case {
    std::string text;
    std::string line;
    std::string json;
  };
  const Case cases[] = {
      {"401 got " + kWithControl, "XboxLive Error: 401 got [refresh token]\n",
       R"({"event":"error","stage":"user_auth","text":"401 got [refresh token]"})"
       "\n"},
      {"401 got " + other_controls + "!", "XboxLive Error: 401 got [refresh token]!\n",
       R"({"event":"error","stage":"user_auth","text":"401 got [refresh token]!"})"
       "\n"},
  };
  for (const Case& c : cases) {
    const auto run = [&](Reporter& reporter) {
      reporter.hide(kWithControl, Secret::kRefreshToken);
      reporter.report(ErrorEvent{Stage::kUserAuth, c.text});
    };
    EXPECT_EQ(c.line, reported(OutputMode::kText, run)) << c.text;
    EXPECT_EQ(c.json, reported(OutputMode::kJson, run)) << c.text;
  }
  // A path is blanked only in a text line, after the mask, and kept exact in JSON.
  const auto path = [&](Reporter& reporter) {
    reporter.hide(kWithControl, Secret::kRefreshToken);
    reporter.report(SessionEvent{SessionAction::kForgotten, "/s/" + kWithControl + "\n"});
  };
  EXPECT_EQ("Session: removed /s/[refresh token] \n", reported(OutputMode::kText, path));
  EXPECT_EQ(R"({"event":"session","action":"forgotten","path":"/s/[refresh token]\n"})"
            "\n",
            reported(OutputMode::kJson, path));
}

}  // namespace
}  // namespace kr
