#include "exchange/console.hpp"
#include "records/request_records.hpp"
#include "stages/stages.hpp"

namespace kr {

bool game_login(Authentication& auth, Exchange& exchange) {
  const auto& kr_claims = auth.KrAPI.DisplayClaims.Xui;
  const auto& xbox_claims = auth.XboxAPI.DisplayClaims.Xui;
  if (kr_claims.empty()) {
    print_formatted("KR Auth Error: no user hash in the Korrimar XSTS answer\n");
    return false;
  }
  // Without an Xbox Live claim the hashes cannot be shown to match.
  if (xbox_claims.empty() || xbox_claims.front().Uhs != kr_claims.front().Uhs) {
    print_formatted("Warning: Inconsistant user hash!\n");
  }

  const KrAuthRequest2 login{"XBL3.0 x=" + kr_claims.front().Uhs + ";" + auth.KrAPI.Token, true};
  const ExchangeOutcome outcome = exchange.json_post(kLoginExchange, login);
  if (!outcome.has_answer()) return false;
  print_formatted("KR Auth Response: %s\n", {outcome.body});
  // What arrived is shown, but a cut answer is no sign-in.
  return outcome.ok() && outcome.body_complete;
}

}  // namespace kr
