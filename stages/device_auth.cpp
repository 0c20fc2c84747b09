#include <optional>

#include "clock/clock.hpp"
#include "json/json_reader.hpp"
#include "report/console.hpp"
#include "stages/poll_rules.hpp"
#include "stages/poll_schedule.hpp"
#include "stages/scope.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::string_view kNoDeviceCodeText = "no device code in the answer";

// Polls until the person has signed in, the answer says it never will, or
// the code's lifetime is over.
std::optional<TokenAnswer> poll_for_token(const DeviceCodeAnswer& code, Exchange& exchange,
                                          Clock& clock, TokenKeeper* keeper) {
  const std::chrono::nanoseconds period = poll_period(code.interval);
  const std::chrono::seconds lifetime = code_lifetime(code.expires_in);
  exchange.reporter().report(
      CodeEvent{code.verification_uri, code.user_code, lifetime.count(),
                std::chrono::duration_cast<std::chrono::seconds>(period).count(), code.message});
  PollSchedule schedule(clock, period, lifetime);
  for (;;) {
    // Once a line could not be written, nobody can follow the run: polling on
    // would only use up the code. This ends it before the first poll when the
    // instruction text itself is lost.
    if (console_failed()) return std::nullopt;
    if (!schedule.wait_for_next_poll()) break;
    WaitPolicy* wait = keeper ? keeper->poll_sent() : nullptr;
    const HttpResult outcome = exchange.form_post(kTokenPollExchange,
                                                  {{"client_id", exchange.settings().client_id},
                                                   {"grant_type", kDeviceCodeGrant},
                                                   {"device_code", code.device_code}},
                                                  schedule.deadline(), wait);
    // The message is out. Network trouble is often brief, but after no
    // answer at all the service may be overloaded: wait longer from now on.
    // A poll given up at the deadline leaves the schedule with nothing due.
    if (!outcome.has_answer()) {
      if (keeper) keeper->poll_answered();
      if (outcome.kind == HttpResult::Kind::kNoAnswer) schedule.back_off();
      continue;
    }

    TokenAnswer answer;
    decode_lenient(outcome.body, answer);
    const PollDecision decision = judge_token_answer(answer, outcome.status, outcome.status_text);
    if (keeper && decision.verdict != PollVerdict::kSignedIn) keeper->poll_answered();
    for (const ErrorEvent& line : decision.lines) exchange.reporter().report(line);
    switch (decision.verdict) {
      case PollVerdict::kSignedIn:
        // A run that keeps the session says so only once it is saved.
        if (!keeper) exchange.reporter().report(AuthenticatedEvent{});
        hide_tokens(exchange.reporter(), answer);
        if (keeper) keeper->signed_in(answer);
        return answer;
      case PollVerdict::kSlowDown:
        schedule.slow_down();
        break;
      case PollVerdict::kGiveUp:
        return std::nullopt;
      case PollVerdict::kKeepPolling:
      case PollVerdict::kNoToken:
        break;
    }
  }
  exchange.reporter().report(ErrorEvent{Stage::kToken, std::string(kCodeExpiredText)});
  return std::nullopt;
}

}  // namespace

std::optional<TokenAnswer> device_auth(Exchange& exchange, Clock& clock, TokenKeeper* keeper) {
  const HttpResult outcome = exchange.form_post(
      kDeviceCodeExchange, {{"client_id", exchange.settings().client_id}, {"scope", kScope}});
  if (!outcome.ok()) return std::nullopt;

  DeviceCodeAnswer code;
  decode_lenient(outcome.body, code);
  exchange.reporter().hide(code.device_code, Secret::kDeviceCode);
  // An HTML page, a cut body, JSON without it: there is nothing to poll with.
  if (code.device_code.empty()) {
    exchange.reporter().report(
        ErrorEvent{Stage::kDeviceCode, outcome.status_text + ": " + std::string(kNoDeviceCodeText),
                   outcome.status});
    return std::nullopt;
  }
  return poll_for_token(code, exchange, clock, keeper);
}

}  // namespace kr
