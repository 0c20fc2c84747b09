// One request and its answer over libcurl, no redirects followed. The session
// keeps one multi handle, so connections are pooled and reused across every
// transfer it makes.
#pragma once

#include <curl/curl.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/connect_limits.hpp"
#include "http/curl_handles.hpp"
#include "http/http_types.hpp"
#include "http/proxy_address.hpp"
#include "http/resend_rule.hpp"
#include "http/trust_roots.hpp"

namespace kr {

struct TransferRequest {
  std::string url;
  bool post = true;                    // false: a GET without a body
  std::string_view body;               // POST only
  HeaderList headers;                  // in wire order, after Host
  bool inflate_gzip = false;           // we asked for gzip ourselves
  ProxyAddress proxy;                  // empty url: direct
  std::optional<SteadyTime> deadline;  // given up when it passes
  // See HttpRequest; none when null.
  const std::function<void()>* while_waiting = nullptr;
  const std::function<void()>* sending = nullptr;
  const std::function<std::optional<Cutoff>()>* cutoff = nullptr;
};

struct TransferResult {
  enum class Kind {
    kAnswered,   // the final answer's head arrived
    kNoAnswer,   // cause says why
    kAbandoned,  // the deadline passed first
  };
  Kind kind = Kind::kNoAnswer;
  long status = 0;
  std::string status_text;
  std::optional<std::string> location;
  std::string body;                      // what arrived before the end or before a read error
  bool body_complete = true;             // read and inflated to its end, as long as the head said
  std::string cause;                     // kNoAnswer
  bool proxy_wants_credentials = false;  // the proxy answered CONNECT with 407
  // Why, in the client's words, when body_complete is false.
  std::string incomplete_cause;
};

class CurlSession {
 public:
  CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  void set_trust_roots(const TrustRoots& roots);
  TransferResult perform(const TransferRequest& request);

 private:
  struct Attempt {
    TransferResult result;
    AttemptSeen seen;
    bool connection_fit = true;  // it ended with a whole answer: the connection may serve again
  };
  // One send of the request: its `sends`th.
  Attempt perform_once(const TransferRequest& request, int sends);

  CurlEasy new_easy();

  // The multi handle holds the connection pool; each request gets its own easy
  // handle, gone before it ends. The share goes last: the pool's handles use it.
  CurlShare share_;
  CurlMulti multi_;
  TrustRoots roots_;
  std::vector<curl_socket_t> sockets_;  // opened for the pool's connections
  std::string setup_error_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

}  // namespace kr
