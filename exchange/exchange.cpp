#include "exchange/exchange.hpp"

#include "exchange/advice.hpp"
#include "exchange/console.hpp"

namespace kr {

ExchangeOutcome Exchange::send(const ExchangeRow& row, std::string body,
                               std::optional<MonoDeadline> deadline) {
  HttpRequest request{settings_.address(row.endpoint), std::move(body), {}, deadline};
  for (const HeaderConst& h : row.headers) {
    if (!h.name.empty()) request.headers.emplace_back(h.name, h.value);
  }
  HttpResult result = client_.post(request);

  ExchangeOutcome outcome;
  switch (result.kind) {
    case HttpResult::Kind::kAnswered:
      outcome.kind = ExchangeOutcome::Kind::kAnswered;
      break;
    case HttpResult::Kind::kTooManyRedirects:
      print_formatted(row.error_format, {result.error});
      if (row.client_error_ends_run) return outcome;
      outcome.kind = ExchangeOutcome::Kind::kErrorWithAnswer;
      break;
    case HttpResult::Kind::kRefused:
    case HttpResult::Kind::kNoAnswer:
      print_formatted(row.error_format, {result.error});
      if (result.proxy_wants_credentials) {
        print_formatted(row.error_format, {kProxyCredentialsAdvice});
      }
      return outcome;
    case HttpResult::Kind::kAbandoned:
      return outcome;
  }
  outcome.status = result.response.status;
  outcome.status_text = std::move(result.response.status_text);
  outcome.body = std::move(result.response.body);
  outcome.body_complete = result.response.body_complete;
  if (row.checks_status && outcome.status != 200) {
    print_formatted(row.status_format, {outcome.status_text});
  }
  return outcome;
}

}  // namespace kr
