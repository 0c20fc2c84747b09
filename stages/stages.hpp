// The three stages of a sign-in run. Each takes what the one before made and
// returns what it makes, nothing when the run cannot go on (its lines said
// why); the last one answers whether the sign-in completed.
#pragma once

#include <optional>

#include "clock/clock.hpp"
#include "exchange/exchange.hpp"
#include "http/wait_policy.hpp"
#include "records/token_records.hpp"
#include "stages/kept_refusal.hpp"

namespace kr {

// What a run that keeps its session adds to the token poll: the termination
// signals held while a poll is on the wire, and its refresh token saved
// before the sign-in is reported.
class TokenKeeper {
 public:
  virtual ~TokenKeeper() = default;
  // Just before a poll goes out: what the poll does while it waits.
  virtual WaitPolicy* poll_sent() = 0;
  // Its answer, or its failure, signs nobody in: the poll's lines follow.
  virtual void poll_answered() = 0;
  // It signed in with this answer, its tokens already hidden: keep it, then
  // report it.
  virtual void signed_in(const TokenAnswer& answer) = 0;
};

// The access answer. Without a keeper, the sign-in is reported as it comes.
// The polls keep their schedule on clock.
std::optional<TokenAnswer> device_auth(Exchange& exchange, Clock& clock,
                                       TokenKeeper* keeper = nullptr);
std::optional<XboxTokens> xbox_tokens(Exchange& exchange, const TokenAnswer& access);
bool game_login(Exchange& exchange, const XboxTokens& tokens);

// game_login, where with_kept_tokens holds back a refusal the tokens may
// have caused, so the run can start over with fresh ones.
StageOutcome game_login_as(Exchange& exchange, const XboxTokens& tokens, bool with_kept_tokens);

// The two XSTS requests with a kept user token, holding back a refusal in
// the same way; tokens holds the whole chain only when outcome is kDone.
struct KeptUserTokenChain {
  StageOutcome outcome = StageOutcome::kFailed;
  XboxTokens tokens;
};
KeptUserTokenChain xsts_tokens_with_kept_user_token(Exchange& exchange,
                                                    const XboxTokenAnswer& user_token);

}  // namespace kr
