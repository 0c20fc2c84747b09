#include "exchange/exchange.hpp"

#include "http/error_text.hpp"
#include "refusal/refusal.hpp"
#include "report/console.hpp"

namespace kr {
namespace {

constexpr long kTooManyRequests = 429;

}  // namespace

HttpResult Exchange::send(const ExchangeRow& row, std::string body,
                          std::optional<SteadyTime> deadline, WaitPolicy* wait) {
  // A run whose output nobody can read must not use up a code or a login.
  if (console_failed()) {
    HttpResult not_sent;
    not_sent.kind = HttpResult::Kind::kNotSent;
    return not_sent;
  }
  HttpRequest request{settings_.address(row.endpoint), std::move(body), {}, deadline, wait};
  request.follow_redirects = row.follows_redirects;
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
      break;
    case HttpResult::Kind::kTooManyRedirects:
      reporter_.report(ErrorEvent{row.stage, result.error, result.status});
      if (row.client_error_ends_run) return result;
      break;
    case HttpResult::Kind::kRefusedRedirect:
      reporter_.report(ErrorEvent{row.stage, result.error});
      return result;
    case HttpResult::Kind::kNoAnswer:
      reporter_.report(ErrorEvent{row.stage, result.error});
      if (!result.advice.empty()) {
        reporter_.report(
            ErrorEvent{.stage = row.stage, .text = result.advice, .advice = result.advice});
      }
      return result;
    case HttpResult::Kind::kAbandoned:
    case HttpResult::Kind::kNotSent:
      return result;
  }
  // The body of a redirect not followed is the redirecting server's word, not
  // the endpoint's answer.
  if (!row.follows_redirects && result.status >= 300 && result.status < 400) result.body.clear();
  if (row.checks_status && result.status != 200) {
    reporter_.report(ErrorEvent{row.stage, result.status_text, result.status});
    if (auto why = explain_refusal(row.stage, result.status, result.body)) {
      reporter_.report(*why);
      // A throttle or a server's fault passes, whatever its body says.
      const bool lasting =
          result.status >= 400 && result.status < 500 && result.status != kTooManyRequests;
      const Refusal* row_of = why->xerr ? find_xerr(*why->xerr) : nullptr;
      if (lasting && row_of && row_of->mender == Mender::kHolder) refused_for_holder_ = true;
    }
  }
  return result;
}

}  // namespace kr
