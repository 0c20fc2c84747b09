#include <optional>
#include <utility>

#include "json/json_reader.hpp"
#include "records/request_records.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

// Posts and decodes the answer, whose token is then kept out of all output;
// nothing when there was no answer at all, as there is then nothing to go on with.
template <class Request>
std::optional<XboxTokenAnswer> post_and_decode(Exchange& exchange, const ExchangeRow& row,
                                               const Request& request, Secret secret) {
  const HttpResult outcome = exchange.json_post(row, request);
  if (!outcome.has_answer()) return std::nullopt;
  XboxTokenAnswer answer;
  decode_lenient(outcome.body, answer);
  exchange.reporter().hide(answer.token, secret);
  return answer;
}

// post_and_decode with kept tokens: a refusal is held back, unreported.
template <class Request>
StageOutcome post_kept_and_decode(Exchange& exchange, const ExchangeRow& row,
                                  const Request& request, XboxTokenAnswer& target, Secret secret) {
  const ExchangeRow kept_row = with_kept_tokens(row);
  const HttpResult outcome = exchange.json_post(kept_row, request);
  if (!outcome.has_answer()) return StageOutcome::kFailed;
  if (refuses_kept_tokens(outcome.status)) return StageOutcome::kRefused;
  report_unexpected_status(exchange.reporter(), kept_row, outcome);
  decode_lenient(outcome.body, target);
  exchange.reporter().hide(target.token, secret);
  return StageOutcome::kDone;
}

XstsRequest xsts_request(const std::string& relying_party, const std::string& user_token) {
  return XstsRequest{{"RETAIL", {user_token}}, relying_party, "JWT"};
}

}  // namespace

std::optional<XboxTokens> xbox_tokens(Exchange& exchange, const TokenAnswer& access) {
  const Settings& settings = exchange.settings();
  const UserAuthRequest user_auth{
      {"RPS", settings.site_name, "d=" + access.access_token}, settings.auth_relying_party, "JWT"};
  std::optional<XboxTokenAnswer> user_token =
      post_and_decode(exchange, kUserAuthExchange, user_auth, Secret::kUserToken);
  if (!user_token) return std::nullopt;
  std::optional<XboxTokenAnswer> xbox = post_and_decode(
      exchange, kXstsXboxExchange, xsts_request(settings.xbox_relying_party, user_token->token),
      Secret::kXstsToken);
  if (!xbox) return std::nullopt;
  std::optional<XboxTokenAnswer> korrimar = post_and_decode(
      exchange, kXstsKorrimarExchange,
      xsts_request(settings.korrimar_relying_party, user_token->token), Secret::kXstsToken);
  if (!korrimar) return std::nullopt;
  return XboxTokens{std::move(*user_token), std::move(*xbox), std::move(*korrimar)};
}

KeptUserTokenChain xsts_tokens_with_kept_user_token(Exchange& exchange,
                                                    const XboxTokenAnswer& user_token) {
  const Settings& settings = exchange.settings();
  KeptUserTokenChain chain;
  chain.tokens.user_token = user_token;
  chain.outcome = post_kept_and_decode(exchange, kXstsXboxExchange,
                                       xsts_request(settings.xbox_relying_party, user_token.token),
                                       chain.tokens.xsts_xbox, Secret::kXstsToken);
  if (chain.outcome != StageOutcome::kDone) return chain;
  chain.outcome =
      post_kept_and_decode(exchange, kXstsKorrimarExchange,
                           xsts_request(settings.korrimar_relying_party, user_token.token),
                           chain.tokens.xsts_korrimar, Secret::kXstsToken);
  return chain;
}

}  // namespace kr
