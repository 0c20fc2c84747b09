#include "stages/poll_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kr {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(PollRules, PeriodFromInterval) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(5));
  // 5 is also the default, so it is 1 and 3600 that prove the argument is used.
  EXPECT_EQ(nanoseconds(seconds(1)), poll_period(1));
  EXPECT_EQ(nanoseconds(seconds(3600)), poll_period(3600));
  // Missing (decoded as 0), zero or negative: the default.
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(0));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(-1));
  // The sign test has to turn this away before any scaling, as its nanoseconds would overflow.
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(std::numeric_limits<int64_t>::min()));
  // The largest period that still fits in int64 nanoseconds, and the first that does not.
  EXPECT_EQ(nanoseconds(seconds(9'223'372'036)), poll_period(9'223'372'036));
  // 9223372037 s is 9223372037000000000 ns, above the int64 maximum of 9223372036854775807.
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(9'223'372'037));
  EXPECT_EQ(nanoseconds(seconds(5)), poll_period(kMax));
}

// The result stays in whole seconds, so the nanosecond limit of the period does not apply: even
// the int64 maximum is accepted, and whoever adds it to a time point must handle the overflow.
TEST(PollRules, LifetimeFromExpiresIn) {
  EXPECT_EQ(seconds(900), code_lifetime("900"));
  EXPECT_EQ(seconds(1), code_lifetime("1"));
  // Leading zeros are digits too and leave the value unchanged.
  EXPECT_EQ(seconds(7), code_lifetime("007"));
  EXPECT_EQ(seconds(std::numeric_limits<int64_t>::max()), code_lifetime("9223372036854775807"));
  // Not a positive decimal integer: the default.
  EXPECT_EQ(seconds(900), code_lifetime(""));
  EXPECT_EQ(seconds(900), code_lifetime("0"));
  // Passes the digit check and is turned down only after parsing, because the value is 0.
  EXPECT_EQ(seconds(900), code_lifetime("000"));
  // from_chars would read this as a negative number; the digit check stops it earlier, since a
  // minus is no digit.
  EXPECT_EQ(seconds(900), code_lifetime("-5"));
  EXPECT_EQ(seconds(900), code_lifetime("+5"));
  EXPECT_EQ(seconds(900), code_lifetime(" 5"));
  EXPECT_EQ(seconds(900), code_lifetime("5 "));
  EXPECT_EQ(seconds(900), code_lifetime("5.0"));
  // from_chars stops at the first character that is no digit, so on its own it would read 1 here
  // and 0 from "0x10".
  EXPECT_EQ(seconds(900), code_lifetime("1e3"));
  EXPECT_EQ(seconds(900), code_lifetime("0x10"));
  EXPECT_EQ(seconds(900), code_lifetime("fifteen"));
  // The explicit length keeps the NUL inside the view. Without it the view would end at the NUL,
  // and "5" would be accepted as 5 seconds.
  EXPECT_EQ(seconds(900), code_lifetime(std::string_view("5\0", 2)));
  // Too large for int64.
  EXPECT_EQ(seconds(900), code_lifetime("9223372036854775808"));
  EXPECT_EQ(seconds(900), code_lifetime("99999999999999999999999"));
}

TEST(PollRules, VerdictOnTokenAnswer) {
  struct Row {
    std::string access_token, error, error_description, status_text;
    PollVerdict verdict;
    std::string lines;  // as printed
  };
  const Row rows[] = {
      {"tok", "", "", "200 OK", PollVerdict::kSignedIn, ""},
      // A token counts only without an error; the status is not looked at.
      {"tok", "", "", "400 Bad Request", PollVerdict::kSignedIn, ""},
      {"", "", "", "200 OK", PollVerdict::kNoToken,
       "Authentication Request Error: 200 OK: no access token in the answer\n"},
      {"", "", "ignored", "502 Bad Gateway", PollVerdict::kNoToken,
       "Authentication Request Error: 502 Bad Gateway: no access token in the answer\n"},
      {"", "", "", "502 Bad\x1b[2J\x9b", PollVerdict::kNoToken,
       "Authentication Request Error: 502 Bad [2J : no access token in the answer\n"},
      {"", "authorization_pending", "AADSTS70016: pending", "400 Bad Request",
       PollVerdict::kKeepPolling, ""},
      {"", "authorization_pending", "", "200 OK", PollVerdict::kKeepPolling, ""},
      {"tok", "authorization_pending", "", "200 OK", PollVerdict::kKeepPolling, ""},
      {"", "slow_down", "too fast", "400 Bad Request", PollVerdict::kSlowDown, ""},
      {"", "access_denied", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: access_denied\n"},
      {"tok", "invalid_grant", "", "200 OK", PollVerdict::kGiveUp,
       "Authentication Request Error: invalid_grant\n"},
      // The errors a person causes get a plain line after the service's.
      {"", "expired_token", "The code expired", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: expired_token: The code expired\n"
       "Authentication Request Error: the code expired before it was entered; run again\n"},
      {"", "authorization_declined", "The user declined", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: authorization_declined: The user declined\n"
       "Authentication Request Error: sign-in was declined in the browser\n"},
      {"", "bad_verification_code", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: bad_verification_code\n"
       "Authentication Request Error: the code was not recognized; run again\n"},
      // The identity platform's description: its first line, then the trace id.
      {"", "invalid_grant",
       "AADSTS70000: The provided value is not valid.\r\nTrace ID: 0f6d-11\r\n"
       "Correlation ID: c0-ff\r\nTimestamp: 2026-01-01 10:00:00Z",
       "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: invalid_grant: AADSTS70000: The provided value is not "
       "valid. (trace id 0f6d-11)\n"},
      {"", "invalid_client",
       "AADSTS7000218: The request body must contain client_secret.\n"
       "Trace ID:   ab12  \n",
       "401 Unauthorized", PollVerdict::kGiveUp,
       "Authentication Request Error: invalid_client: AADSTS7000218: The request body must "
       "contain client_secret. (trace id ab12)\n"
       "Authentication Request Error: the application registration does not allow "
       "public-client flows, which the device flow needs; allow public client flows in the "
       "registration\n"},
      // Control characters from the service become blanks.
      {"", "bad\x1b]0;x\x07", "one\x1b[2Jtwo\rthree", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: bad ]0;x : one [2Jtwo\n"},
      // Error codes match exactly; anything else gives up, its bytes unchanged.
      {"", "Authorization_Pending", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: Authorization_Pending\n"},
      {"", "slow_down ", "", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: slow_down \n"},
      {"", "%s", "%v\xff", "400 Bad Request", PollVerdict::kGiveUp,
       "Authentication Request Error: %s: %v\xff\n"},
  };
  for (const Row& row : rows) {
    TokenAnswer answer;
    answer.access_token = row.access_token;
    answer.error = row.error;
    answer.error_description = row.error_description;
    const PollDecision decision = judge_token_answer(answer, 400, row.status_text);
    std::string printed;
    for (const ErrorEvent& line : decision.lines) printed += render_text(line);
    EXPECT_EQ(row.verdict, decision.verdict)
        << "error '" << row.error << "' token '" << row.access_token << "'";
    EXPECT_EQ(row.lines, printed) << "error '" << row.error << "' token '" << row.access_token
                                  << "'";
  }
}

TEST(PollRules, GiveUpLinesCarryTheirCodes) {
  TokenAnswer answer;
  answer.error = "authorization_declined";
  answer.error_description = "AADSTS70000: The user declined.";
  const PollDecision decision = judge_token_answer(answer, 400, "400 Bad Request");
  ASSERT_EQ(2u, decision.lines.size());
  for (const ErrorEvent& line : decision.lines) {
    EXPECT_EQ(Stage::kToken, line.stage);
    EXPECT_EQ(400, line.status);
    EXPECT_EQ("AADSTS70000", line.aadsts);
    EXPECT_EQ(std::nullopt, line.xerr);
  }
  EXPECT_EQ("", decision.lines[0].advice);

  answer.error = "expired_token";
  EXPECT_EQ("run again", judge_token_answer(answer, 400, "").lines.at(1).advice);

  // A code given as the error itself names the code as one in the description does.
  answer.error = "AADSTS70011";
  answer.error_description = "\r\nTrace ID: t-9";
  const PollDecision by_error = judge_token_answer(answer, 400, "400 Bad Request");
  ASSERT_EQ(2u, by_error.lines.size());
  EXPECT_EQ("AADSTS70011 (trace id t-9)", by_error.lines[0].text);
  for (const ErrorEvent& line : by_error.lines) EXPECT_EQ("AADSTS70011", line.aadsts);
  EXPECT_FALSE(by_error.lines[1].advice.empty());
}

}  // namespace kr
