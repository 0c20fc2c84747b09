// With kept tokens an answer of 401 or 403 may be the tokens' own doing
// (revoked, or ended early): the stage holds it back, unreported, so the run
// can start over with fresh ones. Any other status is said as the exchange
// says it when it checks the status itself.
#pragma once

#include "exchange/exchange.hpp"
#include "exchange/exchange_table.hpp"

namespace kr {

enum class StageOutcome {
  kDone,
  kFailed,
  kRefused,  // 401 or 403 to a request made with kept tokens: nothing of it reported
};

// The row without its own status check, for a request made with kept tokens.
constexpr ExchangeRow with_kept_tokens(ExchangeRow row) {
  row.checks_status = false;
  return row;
}

bool refuses_kept_tokens(long status);

// The lines the exchange reports for a status other than 200.
void report_unexpected_status(const Reporter& reporter, const ExchangeRow& row,
                              const HttpResult& outcome);

}  // namespace kr
