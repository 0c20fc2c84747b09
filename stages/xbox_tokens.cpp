#include "json/json_reader.hpp"
#include "records/request_records.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

// Posts and decodes into target, whose token is then kept out of all output;
// false when there was no answer at all, as there is then nothing to go on with.
template <class Request>
bool post_and_decode(Exchange& exchange, const ExchangeRow& row, const Request& request,
                     XboxTokenAnswer& target, Secret secret) {
  const HttpResult outcome = exchange.json_post(row, request);
  if (!outcome.has_answer()) return false;
  decode_lenient(outcome.body, target);
  exchange.reporter().hide(target.token, secret);
  return true;
}

// post_and_decode with kept tokens: a refusal is held back, unreported.
template <class Request>
StageOutcome post_kept_and_decode(Exchange& exchange, const ExchangeRow& row,
                                  const Request& request, XboxTokenAnswer& target, Secret secret) {
  const ExchangeRow kept_row = with_kept_tokens(row);
  const HttpResult outcome = exchange.json_post(kept_row, request);
  if (!outcome.has_answer()) return StageOutcome::kFailed;
  if (refuses_kept_tokens(outcome.status)) return StageOutcome::kRefused;
  report_unexpected_status(exchange, kept_row, outcome);
  decode_lenient(outcome.body, target);
  exchange.reporter().hide(target.token, secret);
  return StageOutcome::kDone;
}

XstsRequest xsts_request(const std::string& relying_party, const std::string& user_token) {
  return XstsRequest{{"RETAIL", {user_token}}, relying_party, "JWT"};
}

}  // namespace

bool xbox_tokens(Authentication& auth, Exchange& exchange) {
  const Settings& settings = exchange.settings();
  const UserAuthRequest user_auth{{"RPS", settings.site_name, "d=" + auth.access.access_token},
                                  settings.auth_relying_party,
                                  "JWT"};
  return post_and_decode(exchange, kUserAuthExchange, user_auth, auth.user_token,
                         Secret::kUserToken) &&
         xsts_tokens(auth, exchange);
}

bool xsts_tokens(Authentication& auth, Exchange& exchange) {
  const Settings& settings = exchange.settings();
  return post_and_decode(exchange, kXstsXboxExchange,
                         xsts_request(settings.xbox_relying_party, auth.user_token.token),
                         auth.xsts_xbox, Secret::kXstsToken) &&
         post_and_decode(exchange, kXstsKorrimarExchange,
                         xsts_request(settings.korrimar_relying_party, auth.user_token.token),
                         auth.xsts_korrimar, Secret::kXstsToken);
}

StageOutcome xsts_tokens_with_kept_user_token(Authentication& auth, Exchange& exchange) {
  const Settings& settings = exchange.settings();
  const StageOutcome xbox = post_kept_and_decode(
      exchange, kXstsXboxExchange, xsts_request(settings.xbox_relying_party, auth.user_token.token),
      auth.xsts_xbox, Secret::kXstsToken);
  if (xbox != StageOutcome::kDone) return xbox;
  return post_kept_and_decode(exchange, kXstsKorrimarExchange,
                              xsts_request(settings.korrimar_relying_party, auth.user_token.token),
                              auth.xsts_korrimar, Secret::kXstsToken);
}

}  // namespace kr
