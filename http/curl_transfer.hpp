// One request and its answer over libcurl, no redirects followed. The session
// keeps one multi handle, so connections are pooled and reused across every
// transfer it makes.
#pragma once

#include <curl/curl.h>

#include <array>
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
#include "http/wait_policy.hpp"

namespace kr {

struct TransferRequest {
  std::string url;
  bool post = true;                    // false: a GET without a body
  std::string_view body;               // POST only
  HeaderList headers;                  // in wire order, after Host
  bool inflate_gzip = false;           // we asked for gzip ourselves
  ProxyAddress proxy;                  // empty url: direct
  std::optional<SteadyTime> deadline;  // given up when it passes
  WaitPolicy* wait = nullptr;          // see HttpRequest
};

class CurlSession {
 public:
  CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  void set_trust_roots(const TrustRoots& roots);
  // kAnswered once the final head arrived, with location its Location
  // field; otherwise kNoAnswer with the cause as error, or kAbandoned.
  HttpResult perform(const TransferRequest& request, std::optional<std::string>& location);

 private:
  struct Attempt {
    HttpResult result;
    std::optional<std::string> location;
    AttemptSeen seen;
    bool connection_fit = true;  // it ended with a whole answer: the connection may serve again
  };
  // One send of the request: its `sends`th.
  Attempt perform_once(const TransferRequest& request, int sends);

  CurlEasy new_easy();

  // The multi handle holds the connection pool; each request gets its own easy
  // handle, gone before it ends. The share goes last: the pool's handles use it.
  // The socket table outlives the pool, whose closes it follows.
  CurlShare share_;
  std::vector<curl_socket_t> sockets_;  // open ones, opened for the pool's connections
  CurlMulti multi_;
  TrustRoots roots_;
  // The tap is bound and has not been passed by: see resend_guard_bound().
  bool guarded_;
  std::string setup_error_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
};

}  // namespace kr
