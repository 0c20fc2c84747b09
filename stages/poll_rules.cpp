#include "stages/poll_rules.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "text/ascii_text.hpp"

namespace kr {
namespace {

constexpr std::chrono::nanoseconds kDefaultPeriod = std::chrono::seconds(5);
constexpr std::chrono::seconds kDefaultLifetime{900};
constexpr std::string_view kErrorPrefix = "Authentication Request Error: ";

}  // namespace

std::chrono::nanoseconds poll_period(int64_t interval) {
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
  if (ec != std::errc() || end != expires_in.data() + expires_in.size() || seconds <= 0) {
    return kDefaultLifetime;
  }
  return std::chrono::seconds(seconds);
}

PollDecision judge_token_answer(const authenticationResp& answer, std::string_view status_text) {
  if (answer.Error.empty()) {
    if (!answer.Access_token.empty()) return {PollVerdict::kSignedIn, "Authenticated!"};
    // An empty 200 or a proxy's HTML page decodes to an empty record: no sign-in.
    return {
        PollVerdict::kNoToken,
        std::string(kErrorPrefix).append(status_text).append(": no access token in the answer")};
  }
  if (answer.Error == "authorization_pending") return {PollVerdict::kKeepPolling, ""};
  if (answer.Error == "slow_down") return {PollVerdict::kSlowDown, ""};
  std::string line = std::string(kErrorPrefix).append(answer.Error);
  if (!answer.Error_description.empty()) line.append(": ").append(answer.Error_description);
  return {PollVerdict::kGiveUp, line};
}

}  // namespace kr
