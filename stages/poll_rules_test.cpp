#include "stages/poll_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kr {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(PollRules, PeriodFromInterval) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(5));
  EXPECT_EQ(nanoseconds(seconds(1)), poll_period(1));
  EXPECT_EQ(nanoseconds(seconds(3600)), poll_period(3600));
  // Missing (decoded as 0), zero or negative: the default.
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(0));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(-1));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(std::numeric_limits<int64_t>::min()));
  // The largest period that still fits in int64 nanoseconds, and the first that does not.
  EXPECT_EQ(nanoseconds(seconds(9'223'372'036)), poll_period(9'223'372'036));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(9'223'372'037));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(kMax));
}

TEST(PollRules, LifetimeFromExpiresIn) {
  EXPECT_EQ(seconds(900), code_lifetime("900"));
  EXPECT_EQ(seconds(1), code_lifetime("1"));
  EXPECT_EQ(seconds(7), code_lifetime("007"));
  EXPECT_EQ(seconds(std::numeric_limits<int64_t>::max()), code_lifetime("9223372036854775807"));
  // Not a positive decimal integer: the default.
  EXPECT_EQ(seconds(900), code_lifetime(""));
  EXPECT_EQ(seconds(900), code_lifetime("0"));
  EXPECT_EQ(seconds(900), code_lifetime("000"));
  EXPECT_EQ(seconds(900), code_lifetime("-5"));
  EXPECT_EQ(seconds(900), code_lifetime("+5"));
  EXPECT_EQ(seconds(900), code_lifetime(" 5"));
  EXPECT_EQ(seconds(900), code_lifetime("5 "));
  EXPECT_EQ(seconds(900), code_lifetime("5.0"));
  EXPECT_EQ(seconds(900), code_lifetime("1e3"));
  EXPECT_EQ(seconds(900), code_lifetime("0x10"));
  EXPECT_EQ(seconds(900), code_lifetime("fifteen"));
  EXPECT_EQ(seconds(900), code_lifetime(std::string_view("5\0", 2)));
  // Too large for int64.
  EXPECT_EQ(seconds(900), code_lifetime("9223372036854775808"));
  EXPECT_EQ(seconds(900), code_lifetime("99999999999999999999999"));
}

TEST(PollRules, VerdictOnTokenAnswer) {
  struct Row {
    std::string access_token, error, error_description, status_text;
    PollVerdict verdict;
    std::string line;
  };
  const Row rows[] = {
      {"tok", "", "", "200 OK", PollVerdict::kSignedIn, "Authenticated!"},
      // A token counts only without an error; the status is not looked at.
      {"tok", "", "", "400 Bad Request", PollVerdict::kSignedIn, "Authenticated!"},
      {"", "", "", "200 OK", PollVerdict::kNoToken,
       "Authentication Request Error: 200 OK: no access token in the answer"},
      {"", "", "ignored", "502 Bad Gateway", PollVerdict::kNoToken,
       "Authentication Request Error: 502 Bad Gateway: no access token in the answer"},
      {"", "authorization_pending", "AADSTS70016: pending", "400 Bad Request",
       PollVerdict::kKeepPolling, ""},
      {"", "authorization_pending", "", "200 OK", PollVerdict::kKeepPolling, ""},
      {"tok", "authorization_pending", "", "200 OK", PollVerdict::kKeepPolling, ""},
      {"", "slow_down", "too fast", "400 Bad Request", PollVerdict::kSlowDown, ""},
      {"", "expired_token", "The code expired", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: expired_token: The code expired"},
      {"", "access_denied", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: access_denied"},
      {"", "authorization_declined", "The user declined", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: authorization_declined: The user declined"},
      {"", "bad_verification_code", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: bad_verification_code"},
      {"tok", "invalid_grant", "", "200 OK", PollVerdict::kGiveUp,
       "Authentication Request Error: invalid_grant"},
      // Error codes match exactly; anything else gives up, its bytes unchanged.
      {"", "Authorization_Pending", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: Authorization_Pending"},
      {"", "slow_down ", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: slow_down "},
      {"", "%s", "%v\xff", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: %s: %v\xff"},
  };
  for (const Row& row : rows) {
    authenticationResp answer;
    answer.Access_token = row.access_token;
    answer.Error = row.error;
    answer.Error_description = row.error_description;
    const PollDecision decision = judge_token_answer(answer, row.status_text);
    EXPECT_EQ(row.verdict, decision.verdict)
        << "error '" << row.error << "' token '" << row.access_token << "'";
    EXPECT_EQ(row.line, decision.line)
        << "error '" << row.error << "' token '" << row.access_token << "'";
  }
}

}  // namespace kr
