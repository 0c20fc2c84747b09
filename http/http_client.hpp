// The one HTTPS client of a run: one libcurl connection pool, so connections are
// kept and reused across every exchange.
#pragma once

#include <memory>
#include <string>

#include "http/http_types.hpp"

namespace kr {

class HttpClient {
 public:
  // user_agent: sent with every request that does not name its own.
  explicit HttpClient(std::string user_agent);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST, following redirects by our own rules (http/redirect.hpp).
  HttpResult post(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
