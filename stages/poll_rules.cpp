#include "stages/poll_rules.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "refusal/refusal.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

constexpr std::chrono::nanoseconds kDefaultPeriod = std::chrono::seconds(5);
constexpr std::chrono::seconds kDefaultLifetime{900};

}  // namespace

std::chrono::nanoseconds poll_period(int64_t interval) {
  // Integer division gives 9223372036, the most whole seconds whose nanoseconds fit in int64; one
  // more would overflow in the conversion on return.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (interval <= 0 || interval > kMaxSeconds) return kDefaultPeriod;
  return std::chrono::seconds(interval);
}

std::chrono::seconds code_lifetime(std::string_view expires_in) {
  const bool digits_only =
      !expires_in.empty() && std::all_of(expires_in.begin(), expires_in.end(), is_digit);
  if (!digits_only) return kDefaultLifetime;
  int64_t seconds = 0;
  const auto [end, ec] =
      std::from_chars(expires_in.data(), expires_in.data() + expires_in.size(), seconds);
  // Digits alone are not enough: "9223372036854775808" sets ec to out of range, and "000" parses
  // to 0.
  if (ec != std::errc() || end != expires_in.data() + expires_in.size() || seconds <= 0) {
    return kDefaultLifetime;
  }
  return std::chrono::seconds(seconds);
}

PollDecision judge_token_answer(const TokenAnswer& answer, long status,
                                std::string_view status_text) {
  const auto line = [&](std::string text) {
    return ErrorEvent{Stage::kToken, std::move(text), status};
  };
  if (answer.error.empty()) {
    if (!answer.access_token.empty()) return {PollVerdict::kSignedIn, {}};
    // An empty 200 or a proxy's HTML page decodes to an empty record: no sign-in.
    return {PollVerdict::kNoToken,
            {line(std::string(status_text) + ": no access token in the answer")}};
  }
  if (answer.error == "authorization_pending") return {PollVerdict::kKeepPolling, {}};
  if (answer.error == "slow_down") return {PollVerdict::kSlowDown, {}};

  PollDecision decision{PollVerdict::kGiveUp,
                        {line(oauth_error_text(answer.error, answer.error_description))}};
  const std::string aadsts(identity_aadsts(answer.error, answer.error_description));
  decision.lines.back().aadsts = aadsts;
  if (const Refusal* why = identity_refusal(answer.error, answer.error_description)) {
    ErrorEvent hint = line(refusal_text(*why));
    hint.aadsts = aadsts;
    hint.advice = why->advice;
    decision.lines.push_back(std::move(hint));
  }
  return decision;
}

void hide_tokens(Reporter& reporter, const TokenAnswer& answer) {
  reporter.hide(answer.access_token, Secret::kAccessToken);
  reporter.hide(answer.refresh_token, Secret::kRefreshToken);
}

}  // namespace kr
