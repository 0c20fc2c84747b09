// The three stages of a sign-in run. Each reads what earlier stages left in the
// Authentication record, writes its own members, and answers whether the run
// goes on; the last one answers whether the sign-in completed.
#pragma once

#include "exchange/exchange.hpp"
#include "http/wait_policy.hpp"
#include "records/token_records.hpp"
#include "stages/clock.hpp"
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
  // It signed in (auth.access holds the answer): keep it, then report it.
  virtual void signed_in(const TokenAnswer& answer) = 0;
};

// Without a keeper, the sign-in is reported as it comes. The polls keep
// their schedule on clock.
bool device_auth(Authentication& auth, Exchange& exchange, Clock& clock,
                 TokenKeeper* keeper = nullptr);
bool xbox_tokens(Authentication& auth, Exchange& exchange);
// The two XSTS requests alone, with the user token auth.user_token holds.
bool xsts_tokens(Authentication& auth, Exchange& exchange);
bool game_login(Authentication& auth, Exchange& exchange);

// game_login, where with_kept_tokens holds back a refusal the tokens may
// have caused, so the run can start over with fresh ones.
StageOutcome game_login_as(Authentication& auth, Exchange& exchange, bool with_kept_tokens);
// xsts_tokens with a kept user token, holding back a refusal in the same way.
StageOutcome xsts_tokens_with_kept_user_token(Authentication& auth, Exchange& exchange);

}  // namespace kr
