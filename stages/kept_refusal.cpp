#include "stages/kept_refusal.hpp"

#include "refusal/refusal.hpp"
#include "text/control_chars.hpp"

namespace kr {

bool refuses_kept_tokens(long status) { return status == 401 || status == 403; }

void report_unexpected_status(const Exchange& exchange, const ExchangeRow& row,
                              const HttpResult& outcome) {
  if (outcome.status == 200) return;
  exchange.reporter().report(
      ErrorEvent{row.stage, blank_controls(outcome.status_text), outcome.status});
  if (auto why = explain_refusal(row.stage, outcome.status, outcome.body)) {
    exchange.reporter().report(*why);
  }
}

}  // namespace kr
