#include "exchange/http_client.hpp"

namespace kr {

// Placeholder until the libcurl client lands.
struct HttpClient::Impl {};
HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;
HttpResult HttpClient::post(const HttpRequest& request) {
  return {std::nullopt, "Post \"" + request.url + "\": not implemented"};
}

}  // namespace kr
