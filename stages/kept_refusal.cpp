#include "stages/kept_refusal.hpp"

#include "refusal/refusal.hpp"

namespace kr {

bool refuses_kept_tokens(long status) { return status == 401 || status == 403; }

void report_unexpected_status(const Reporter& reporter, const ExchangeRow& row,
                              const HttpResult& outcome) {
  if (outcome.status == 200) return;
  reporter.report(ErrorEvent{row.stage, outcome.status_text, outcome.status});
  if (auto why = explain_refusal(row.stage, outcome.status, outcome.body)) {
    reporter.report(*why);
  }
}

}  // namespace kr
