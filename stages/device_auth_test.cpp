#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange/exchange.hpp"
#include "http/form_encoding.hpp"
#include "stages/stages.hpp"
#include "tests/tools/event_capture.hpp"
#include "tests/tools/fake_clock.hpp"
#include "tests/tools/fake_http_client.hpp"
#include "tests/tools/sign_in_fixtures.hpp"

namespace kr {
namespace {

using std::chrono::seconds;
using testing::answered;
using testing::fixture_token;

const std::string kDeviceCode = fixture_token("GAQABAAEAAAD");
const std::string kAccessToken = fixture_token("EwAYA+l3BAAU", 1200);
const std::string kRefreshToken = fixture_token("M.C519_BAY.0.U.-Cj", 600);
const std::string kTokenUrl = "https://login.identity.test/consumers/oauth2/v2.0/token";

std::string device_code_body(const std::string& expires_in) {
  return R"({"user_code":"FJQ7-KD2M","device_code":")" + kDeviceCode +
         R"(","verification_uri":"https://login.identity.test/link","expires_in":)" + expires_in +
         R"(,"interval":5,"message":"To sign in, open https://login.identity.test/link and enter FJQ7-KD2M."})";
}

std::string error_body(const std::string& error, const std::string& description) {
  return R"({"error":")" + error + R"(","error_description":")" + description + R"("})";
}

const std::string kSignedIn =
    R"({"token_type":"Bearer","scope":"service::user.auth.test::MBI_SSL","expires_in":3600,"access_token":")" +
    kAccessToken + R"(","refresh_token":")" + kRefreshToken + R"("})";
const std::string kPending = error_body(
    "authorization_pending",
    "AADSTS70016: OAuth 2.0 device flow error. Authorization is pending. Continue polling.");

struct Poll {
  HttpResult answer;
  seconds takes{0};  // how long the poll waits for its answer, on the fake clock
};

// Every poll answered as listed, on a code of that lifetime whose interval
// is 5 s: when each poll went, what was printed
// after the instruction, whether the person signed in.
TEST(DeviceAuth, PollVerdictToSchedule) {
  const HttpResult slow_down = answered(400, error_body("slow_down", "AADSTS70023: slow down"));
  const HttpResult refused = testing::no_answer(kTokenUrl, "Connection refused");
  const HttpResult denied = answered(
      400, error_body("access_denied", "AADSTS70000: The user declined to authorize the request."));
  struct Row {
    std::string name;
    std::string expires_in;  // as the answer has it: a number is no lifetime, 900 s holds
    int lifetime;
    std::vector<Poll> polls;
    std::vector<int> poll_at;  // seconds after the code came
    bool signed_in;
    std::string lines;  // after the instruction
  };
  // clang-format off
  const Row rows[] = {
      {"pending keeps the period", "900", 900,
       {{answered(400, kPending)}, {answered(400, kPending)}, {answered(200, kSignedIn)}},
       {5, 10, 15}, true, "Authenticated!\n"},
      {"signed in at once", "900", 900, {{answered(200, kSignedIn)}}, {5}, true, "Authenticated!\n"},
      {"slow_down adds 5 s from its answer", "900", 900,
       {{slow_down, seconds(1)}, {answered(400, kPending)}, {answered(200, kSignedIn)}},
       {5, 16, 26}, true, "Authenticated!\n"},
      {"no answer doubles the period", "900", 900,
       {{refused}, {refused}, {answered(200, kSignedIn)}},
       {5, 15, 35}, true,
       "Authentication Request Error: Post \"" + kTokenUrl + "\": Connection refused\n"
       "Authentication Request Error: Post \"" + kTokenUrl + "\": Connection refused\n"
       "Authenticated!\n"},
      {"a poll that overruns a tick is followed at once, on the grid", "900", 900,
       {{answered(400, kPending), seconds(7)}, {answered(400, kPending)}, {answered(200, kSignedIn)}},
       {5, 12, 15}, true, "Authenticated!\n"},
      {"an error of no known kind ends the run", "900", 900,
       {{answered(400, kPending)}, {denied}},
       {5, 10}, false,
       "Authentication Request Error: access_denied: AADSTS70000: The user declined to authorize the request.\n"},
      {"the code's lifetime ends polling", "\"12\"", 12,
       {{answered(400, kPending)}, {answered(400, kPending)}},
       {5, 10}, false, "Authentication Request Error: device code expired\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClock clock(MonoTime{} + std::chrono::hours(100));
    const MonoTime start = clock.now();
    testing::FakeHttpClient client(&clock);
    testing::EventCapture capture;
    Reporter reporter(OutputMode::kText, &capture);
    Exchange exchange(testing::test_settings(), reporter, client);
    client.then(answered(200, device_code_body(row.expires_in)));
    for (const Poll& poll : row.polls) {
      client.then(poll.answer,
                  [&clock, takes = poll.takes] { clock.advance_to(clock.now() + takes); });
    }

    const std::optional<TokenAnswer> access = device_auth(exchange, clock);
    EXPECT_EQ(row.signed_in, access.has_value());

    EXPECT_EQ(0u, client.unused());
    ASSERT_EQ(row.poll_at.size() + 1, client.requests().size());
    const std::string poll_body =
        form_encode({{"client_id", testing::test_settings().client_id},
                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                     {"device_code", kDeviceCode}});
    for (size_t i = 0; i < row.poll_at.size(); ++i) {
      const testing::SeenRequest& seen = client.requests()[i + 1];
      EXPECT_EQ(start + seconds(row.poll_at[i]), seen.at) << "poll " << i + 1;
      EXPECT_EQ(kTokenUrl, seen.url);
      EXPECT_EQ(poll_body, seen.body);
      // Each poll is given up when the code's lifetime is over.
      EXPECT_EQ(start + seconds(row.lifetime), seen.deadline);
      EXPECT_FALSE(seen.had_wait);
    }
    ASSERT_FALSE(capture.lines.empty());
    EXPECT_EQ("To sign in, open https://login.identity.test/link and enter FJQ7-KD2M.\n",
              capture.lines.front());
    EXPECT_EQ(row.lines, capture.all().substr(capture.lines.front().size()));
    EXPECT_EQ(row.signed_in ? kAccessToken : "", access ? access->access_token : "");
    EXPECT_EQ(row.signed_in ? kRefreshToken : "", access ? access->refresh_token : "");
  }
}

}  // namespace
}  // namespace kr
