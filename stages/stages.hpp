// The three stages of a sign-in run. Each reads what earlier stages left in the
// Authentication record, writes its own members, and answers whether the run
// goes on; the last one answers whether the sign-in completed.
#pragma once

#include "exchange/exchange.hpp"
#include "records/token_records.hpp"

namespace kr {

bool device_auth(Authentication& auth, Exchange& exchange);
bool xbox_tokens(Authentication& auth, Exchange& exchange);
bool game_login(Authentication& auth, Exchange& exchange);

}  // namespace kr
