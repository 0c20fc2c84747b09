#include "exchange/console.hpp"
#include "exchange/json_reader.hpp"
#include "stages/clock.hpp"
#include "stages/poll_rules.hpp"
#include "stages/poll_schedule.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

constexpr const char* kScope = "XboxLive.SignIn XboxLive.offline_access";
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Polls until the person has signed in, the answer says it never will, or
// the code's lifetime is over.
bool poll_for_token(const devCodeResp& code, Authentication& auth, Exchange& exchange) {
  SteadyClock clock;
  PollSchedule schedule(clock, poll_period(code.Interval), code_lifetime(code.Expires_in));
  while (schedule.wait_for_next_poll()) {
    const ExchangeOutcome outcome =
        exchange.form_post(kTokenPollExchange,
                           {{"client_id", exchange.settings().client_id},
                            {"grant_type", kDeviceCodeGrant},
                            {"device_code", code.Device_code}},
                           schedule.deadline());
    // No answer at all: the message is out; network trouble is often brief,
    // but the service may be overloaded, so wait longer from now on. A poll
    // given up at the deadline leaves the schedule with nothing due.
    if (!outcome.has_answer()) {
      schedule.back_off();
      continue;
    }

    authenticationResp answer;
    decode_lenient(outcome.body, answer);
    const PollDecision decision = judge_token_answer(answer, outcome.status_text);
    if (!decision.line.empty()) print_line(decision.line);
    switch (decision.verdict) {
      case PollVerdict::kSignedIn:
        auth.Access = std::move(answer);
        return true;
      case PollVerdict::kSlowDown:
        schedule.slow_down();
        break;
      case PollVerdict::kGiveUp:
        return false;
      case PollVerdict::kKeepPolling:
      case PollVerdict::kNoToken:
        break;
    }
  }
  print_line(kCodeExpiredLine);
  return false;
}

}  // namespace

bool device_auth(Authentication& auth, Exchange& exchange) {
  const ExchangeOutcome outcome = exchange.form_post(
      kDeviceCodeExchange, {{"client_id", exchange.settings().client_id}, {"scope", kScope}});
  if (!outcome.ok()) return false;

  devCodeResp code;
  decode_lenient(outcome.body, code);
  print_line(code.Message);
  return poll_for_token(code, auth, exchange);
}

}  // namespace kr
