// Decisions of the token polling that need no clock and no network: the
// period and the code's lifetime from the device-code answer, and what a
// token answer means for the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/token_records.hpp"
#include "report/events.hpp"

namespace kr {

// interval seconds, or 5 s (the RFC 8628 default) when interval gives no
// positive period in signed 64-bit nanoseconds.
std::chrono::nanoseconds poll_period(int64_t interval);

// expires_in seconds when it is a positive decimal integer (digits only,
// fitting in int64), else 900 s.
std::chrono::seconds code_lifetime(std::string_view expires_in);

enum class PollVerdict {
  kSignedIn,     // error empty, access_token present: store the answer, go on
  kKeepPolling,  // authorization_pending: wait for the next tick
  kSlowDown,     // slow_down: lengthen the period, then wait
  kGiveUp,       // any other error: it never clears, the run ends
  kNoToken,      // neither error nor token: say so, wait for the next tick
};

struct PollDecision {
  PollVerdict verdict;
  std::vector<ErrorEvent> lines;  // to report, in order; "Authenticated!" is the stage's
};

// status and status_text are the poll's, status_text as the client words it ("200 OK").
PollDecision judge_token_answer(const TokenAnswer& answer, long status,
                                std::string_view status_text);

// From now on the tokens of an answer the run signs in with show in nothing
// it prints; called before any line that could quote them ("Authenticated!"
// cannot, and is out before a long token's forms take their memory).
void hide_tokens(Reporter& reporter, const TokenAnswer& answer);

// Reported when the lifetime passed without a sign-in; the run ends.
inline constexpr std::string_view kCodeExpiredText = "device code expired";

}  // namespace kr
