// What goes into the HTTPS client and what comes out of it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii_text.hpp"

namespace kr {

// The one time type of deadlines and limits: the machine's monotonic clock.
using SteadyTime = std::chrono::steady_clock::time_point;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to ASCII case.
inline bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_ascii_case(header.first, name)) return true;
  }
  return false;
}

class WaitPolicy;

struct HttpRequest {
  std::string url;     // https address
  std::string body;    // sent as is, with Content-Length
  HeaderList headers;  // the stage's own headers, names as the stage writes them
  // The exchange is given up, wherever it is, when this passes.
  std::optional<SteadyTime> deadline;
  // What the caller does while this exchange waits; none when null.
  WaitPolicy* wait = nullptr;
  // false: a redirect answer is handed back as the answer, its Location unread.
  bool follow_redirects = true;
};

// One exchange's answer, from the transfer through the client and the
// Exchange to the stage: the transfer makes it, the client completes it
// (redirects, the error text), the Exchange hands it on.
struct HttpResult {
  enum class Kind {
    kAnswered,          // the final answer; no client error
    kTooManyRedirects,  // the last redirect's status and status text, no body, and the error
    kRefusedRedirect,   // a redirect the client will not follow; the error only
    kNoAnswer,          // the exchange failed; the error only
    kAbandoned,         // the request's deadline passed first; no error
    kNotSent,           // standard output had failed, so nothing was sent; no error
  };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string status_text;    // "200 OK", "201", as the client words it
  std::string body;           // inflated; what arrived before a read error
  bool body_complete = true;  // false: the read ended in an error, the gzip stream broke
                              // or ended early, or fewer bytes came than the head announced
  // Why, in the client's words, when body_complete is false.
  std::string incomplete_cause;
  // The client error text, Post "ADDRESS": CAUSE; the transfer gives only the
  // cause, which the client completes. Empty when there is no error.
  std::string error;
  // What a person can do about the error, when the client knows (a proxy
  // that wants credentials); else empty.
  std::string advice;

  // False when there is nothing to go on with: no answer, a refused
  // redirect, one given up on, or no request sent.
  bool has_answer() const { return kind == Kind::kAnswered || kind == Kind::kTooManyRedirects; }
  bool ok() const { return kind == Kind::kAnswered && status == 200; }
};

}  // namespace kr
