// The seam under the Exchange: what sends a request and hands back its
// answer. The run's one is CurlHttpClient; tests script their own.
#pragma once

#include "http/http_types.hpp"

namespace kr {

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // POST, following redirects by the client's rules unless the request says not.
  virtual HttpResult post(const HttpRequest& request) = 0;
};

}  // namespace kr
