// What goes into the HTTPS client and what comes out of it.
#pragma once

#include <chrono>
#include <functional>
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

// A moment the caller sets while an exchange runs, after which it is given
// up as at a time limit, the cause saying why.
struct Cutoff {
  SteadyTime at;
  std::string cause;
};

struct HttpRequest {
  std::string url;     // https address
  std::string body;    // sent as is, with Content-Length
  HeaderList headers;  // the stage's own headers, names as the stage writes them
  // The exchange is given up, wherever it is, when this passes.
  std::optional<SteadyTime> deadline;
  // Called on the caller's thread each time the transfer wakes from waiting on
  // the network (at least once a second, and when a signal's handler has run).
  std::function<void()> while_waiting = {};
  // Called just before the request goes out on a ready connection.
  std::function<void()> sending = {};
  // Asked as while_waiting is called: once it gives a cutoff, the exchange
  // ends there.
  std::function<std::optional<Cutoff>()> cutoff = {};
  // false: a redirect answer is handed back as the answer, its Location unread.
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;    // "200 OK", "201", as the client words it
  std::string body;           // inflated; what arrived before a read error
  bool body_complete = true;  // false: the read ended in an error, the gzip stream broke
                              // or ended early, or fewer bytes came than the head announced
  // Why, in the client's words, when body_complete is false.
  std::string incomplete_cause;
};

struct HttpResult {
  enum class Kind {
    kAnswered,          // the final answer; no client error
    kTooManyRedirects,  // the last redirect answer, its body dropped, and the error
    kRefused,           // a redirect the client will not follow; the error only
    kNoAnswer,          // the exchange failed; the error only
    kAbandoned,         // the request's deadline passed first; no error
  };
  Kind kind = Kind::kNoAnswer;
  HttpResponse response;                 // kAnswered, kTooManyRedirects
  std::string error;                     // the client error text; empty for kAnswered
  bool proxy_wants_credentials = false;  // kNoAnswer: the proxy answered 407
};

}  // namespace kr
