#include "records/request_records.hpp"
#include "refusal/refusal.hpp"
#include "stages/stages.hpp"
#include "text/control_chars.hpp"

namespace kr {

namespace {

// The login row without its own status check: with kept tokens a refusal is
// judged here, the same line reported for any other status.
constexpr ExchangeRow unchecked(ExchangeRow row) {
  row.checks_status = false;
  return row;
}
constexpr ExchangeRow kKeptLoginExchange = unchecked(kLoginExchange);

bool refused(long status) { return status == 401 || status == 403; }

}  // namespace

bool game_login(Authentication& auth, Exchange& exchange) {
  return game_login_as(auth, exchange, false) == LoginOutcome::kSignedIn;
}

LoginOutcome game_login_as(Authentication& auth, Exchange& exchange, bool with_kept_tokens) {
  const auto& kr_claims = auth.KrAPI.DisplayClaims.Xui;
  const auto& xbox_claims = auth.XboxAPI.DisplayClaims.Xui;
  // An empty hash is no hash: the login would go out as "XBL3.0 x=;...".
  if (kr_claims.empty() || kr_claims.front().Uhs.empty()) {
    exchange.reporter().report(
        ErrorEvent{Stage::kLogin, "no user hash in the Korrimar XSTS answer"});
    return LoginOutcome::kFailed;
  }
  // Without an Xbox Live claim the hashes cannot be shown to match.
  if (xbox_claims.empty() || xbox_claims.front().Uhs != kr_claims.front().Uhs) {
    exchange.reporter().report(HashWarningEvent{});
  }

  const KrAuthRequest2 login{"XBL3.0 x=" + kr_claims.front().Uhs + ";" + auth.KrAPI.Token, true};
  const ExchangeOutcome outcome =
      exchange.json_post(with_kept_tokens ? kKeptLoginExchange : kLoginExchange, login);
  if (!outcome.has_answer()) return LoginOutcome::kFailed;
  if (with_kept_tokens && refused(outcome.status)) return LoginOutcome::kRefused;
  if (with_kept_tokens && outcome.status != 200) {
    // What the exchange says of it when it checks the status itself.
    exchange.reporter().report(
        ErrorEvent{Stage::kLogin, blank_controls(outcome.status_text), outcome.status});
    if (auto why = explain_refusal(Stage::kLogin, outcome.status, outcome.body)) {
      exchange.reporter().report(*why);
    }
  }
  // What arrived is shown, but a cut answer is no sign-in: say so first, as
  // its status alone reads as a success.
  if (outcome.ok() && !outcome.body_complete) {
    exchange.reporter().report(ErrorEvent{
        Stage::kLogin,
        blank_controls(outcome.status_text) +
            ": the answer arrived incomplete: " + blank_controls(outcome.incomplete_cause),
        outcome.status});
  }
  exchange.reporter().report(LoginEvent{outcome.status, outcome.body, outcome.body_complete});
  return outcome.ok() && outcome.body_complete ? LoginOutcome::kSignedIn : LoginOutcome::kFailed;
}

}  // namespace kr
