// The one HTTPS client of a run: one libcurl connection pool, so connections
// are kept and reused across every exchange.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;     // https address
  std::string body;    // sent as is, with Content-Length
  HeaderList headers;  // the stage's own headers, names as the stage writes them
};

struct HttpResponse {
  long status = 0;
  std::string status_text;  // "200 OK", "201", as the client words it
  std::string body;         // inflated; what arrived before a read error
};

struct HttpResult {
  std::optional<HttpResponse> response;  // absent when nothing was handed back
  std::string error;                     // empty unless the client reported an error
  bool proxy_wants_credentials = false;  // with an error: the proxy answered 407
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POST, following redirects by our own rules. Both a response and an error
  // come back only when the redirect limit is reached.
  HttpResult post(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
