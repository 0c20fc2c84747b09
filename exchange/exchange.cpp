#include "exchange/exchange.hpp"

#include "http/error_text.hpp"
#include "refusal/advice.hpp"
#include "refusal/refusal.hpp"
#include "report/console.hpp"

namespace kr {
namespace {

constexpr long kTooManyRequests = 429;

}  // namespace

ExchangeOutcome Exchange::send(const ExchangeRow& row, std::string body,
                               std::optional<SteadyTime> deadline) {
  ExchangeOutcome outcome;
  // A run whose output nobody can read must not use up a code or a login.
  if (console_failed()) {
    outcome.kind = ExchangeOutcome::Kind::kNotSent;
    return outcome;
  }
  HttpRequest request{
      settings_.address(row.endpoint), std::move(body), {}, deadline, while_waiting_};
  request.follow_redirects = row.follows_redirects;
  request.sending = sending_;
  request.cutoff = cutoff_;
  for (const HeaderConst& h : row.headers) {
    if (!h.name.empty()) request.headers.emplace_back(h.name, h.value);
  }
  HttpResult result;
  try {
    result = client_.post(request);
  } catch (const std::bad_alloc&) {
    // Should the line itself find no memory, the run's last line says it.
    reporter_.report(ErrorEvent{row.stage, client_error_text(request.url, kOutOfMemoryCause)});
    throw OutOfMemoryShown();
  }

  switch (result.kind) {
    case HttpResult::Kind::kAnswered:
      outcome.kind = ExchangeOutcome::Kind::kAnswered;
      break;
    case HttpResult::Kind::kTooManyRedirects:
      reporter_.report(ErrorEvent{row.stage, result.error, result.response.status});
      if (row.client_error_ends_run) return outcome;
      outcome.kind = ExchangeOutcome::Kind::kErrorWithAnswer;
      break;
    case HttpResult::Kind::kRefused:
      reporter_.report(ErrorEvent{row.stage, result.error});
      outcome.kind = ExchangeOutcome::Kind::kRefused;
      return outcome;
    case HttpResult::Kind::kNoAnswer:
      reporter_.report(ErrorEvent{row.stage, result.error});
      if (result.proxy_wants_credentials) {
        const std::string advice(kProxyCredentialsAdvice);
        reporter_.report(ErrorEvent{.stage = row.stage, .text = advice, .advice = advice});
      }
      return outcome;
    case HttpResult::Kind::kAbandoned:
      outcome.kind = ExchangeOutcome::Kind::kAbandoned;
      return outcome;
  }
  outcome.status = result.response.status;
  outcome.status_text = std::move(result.response.status_text);
  outcome.body = std::move(result.response.body);
  // The body of a redirect not followed is the redirecting server's word, not
  // the endpoint's answer.
  if (!row.follows_redirects && outcome.status >= 300 && outcome.status < 400) outcome.body.clear();
  outcome.body_complete = result.response.body_complete;
  outcome.incomplete_cause = std::move(result.response.incomplete_cause);
  if (row.checks_status && outcome.status != 200) {
    reporter_.report(ErrorEvent{row.stage, outcome.status_text, outcome.status});
    if (auto why = explain_refusal(row.stage, outcome.status, outcome.body)) {
      reporter_.report(*why);
      // A throttle or a server's fault passes, whatever its body says.
      const bool lasting =
          outcome.status >= 400 && outcome.status < 500 && outcome.status != kTooManyRequests;
      const Refusal* row_of = why->xerr ? find_xerr(*why->xerr) : nullptr;
      if (lasting && row_of && row_of->mender == Mender::kHolder) refused_for_holder_ = true;
    }
  }
  return outcome;
}

}  // namespace kr
