#include "exchange/exchange.hpp"

#include "exchange/refusal.hpp"
#include "text/control_chars.hpp"

namespace kr {

ExchangeOutcome Exchange::send(const ExchangeRow& row, std::string body) {
  HttpRequest request{settings_.address(row.endpoint), std::move(body), {}};
  for (const HeaderConst& h : row.headers) {
    if (!h.name.empty()) request.headers.emplace_back(h.name, h.value);
  }
  HttpResult result = client_.post(request);

  ExchangeOutcome outcome;
  if (!result.error.empty()) {
    std::optional<long> status;
    if (result.response) status = result.response->status;
    reporter_.report(ErrorEvent{row.stage, result.error, status, std::nullopt, "", ""});
    if (!result.response || row.client_error_ends_run) return outcome;
    outcome.kind = ExchangeOutcome::Kind::kErrorWithAnswer;
  } else {
    outcome.kind = ExchangeOutcome::Kind::kAnswered;
  }
  outcome.status = result.response->status;
  outcome.status_text = std::move(result.response->status_text);
  // A handed-back answer's body was already closed: it reads as empty.
  if (outcome.kind == ExchangeOutcome::Kind::kAnswered)
    outcome.body = std::move(result.response->body);
  if (row.checks_status && outcome.status != 200) {
    // The reason phrase is the server's: it may not steer the terminal.
    reporter_.report(ErrorEvent{row.stage, blank_controls(outcome.status_text), outcome.status,
                                std::nullopt, "", ""});
    if (auto why = explain_refusal(row.stage, outcome.status, outcome.body)) reporter_.report(*why);
  }
  return outcome;
}

}  // namespace kr
