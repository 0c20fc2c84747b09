#include "records/request_records.hpp"
#include "stages/kept_refusal.hpp"
#include "stages/stages.hpp"

namespace kr {

namespace {

constexpr ExchangeRow kKeptLoginExchange = with_kept_tokens(kLoginExchange);

}  // namespace

bool game_login(Exchange& exchange, const XboxTokens& tokens) {
  return game_login_as(exchange, tokens, false) == StageOutcome::kDone;
}

StageOutcome game_login_as(Exchange& exchange, const XboxTokens& tokens, bool with_kept_tokens) {
  const auto& kr_claims = tokens.xsts_korrimar.display_claims.xui;
  const auto& xbox_claims = tokens.xsts_xbox.display_claims.xui;
  // An empty hash is no hash: the login would go out as "XBL3.0 x=;...".
  if (kr_claims.empty() || kr_claims.front().uhs.empty()) {
    exchange.reporter().report(
        ErrorEvent{Stage::kLogin, "no user hash in the Korrimar XSTS answer"});
    return StageOutcome::kFailed;
  }
  // Without an Xbox Live claim the hashes cannot be shown to match.
  if (xbox_claims.empty() || xbox_claims.front().uhs != kr_claims.front().uhs) {
    exchange.reporter().report(HashWarningEvent{});
  }

  const LoginRequest login{"XBL3.0 x=" + kr_claims.front().uhs + ";" + tokens.xsts_korrimar.token,
                           true};
  const HttpResult outcome =
      exchange.json_post(with_kept_tokens ? kKeptLoginExchange : kLoginExchange, login);
  if (!outcome.has_answer()) return StageOutcome::kFailed;
  if (with_kept_tokens) {
    if (refuses_kept_tokens(outcome.status)) return StageOutcome::kRefused;
    report_unexpected_status(exchange.reporter(), kKeptLoginExchange, outcome);
  }
  // What arrived is shown, but a cut answer is no sign-in: say so first, as
  // its status alone reads as a success.
  if (outcome.ok() && !outcome.body_complete) {
    exchange.reporter().report(ErrorEvent{
        Stage::kLogin,
        outcome.status_text + ": the answer arrived incomplete: " + outcome.incomplete_cause,
        outcome.status});
  }
  exchange.reporter().report(LoginEvent{outcome.status, outcome.body, outcome.body_complete});
  return outcome.ok() && outcome.body_complete ? StageOutcome::kDone : StageOutcome::kFailed;
}

}  // namespace kr
