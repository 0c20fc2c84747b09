// The one HTTPS client of a run: one libcurl connection pool, so connections are
// kept and reused across every exchange.
#pragma once

#include <memory>
#include <string>

#include "http/client_environment.hpp"
#include "http/http_client.hpp"

namespace kr {

// The TLS tap is bound (tls_tap.hpp) and libcurl's TLS is OpenSSL's: the
// client may reuse connections and HTTP/2, and resend what the resend rule
// allows. Otherwise each request goes once, on a fresh HTTP/1.1 connection
// closed after it. A tap that still sees nothing of the run's first
// connection turns the run to the second way from then on.
bool resend_guard_bound();

class CurlHttpClient final : public HttpClient {
 public:
  // user_agent: sent with every request that does not name its own.
  CurlHttpClient(std::string user_agent, ClientEnvironment environment);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  // Follows redirects by our own rules (http/redirect.hpp).
  HttpResult post(const HttpRequest& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
