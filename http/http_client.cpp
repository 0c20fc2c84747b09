#include "http/http_client.hpp"

#include <cstdlib>
#include <optional>

#include "http/curl_transfer.hpp"
#include "http/error_text.hpp"
#include "http/http_address.hpp"
#include "http/proxy_address.hpp"
#include "http/proxy_choice.hpp"
#include "http/redirect.hpp"
#include "http/request_headers.hpp"
#include "http/trust_roots.hpp"

namespace kr {
namespace {

HttpResult failed(HttpResult::Kind kind, std::string_view address, std::string_view cause) {
  HttpResult result;
  result.kind = kind;
  result.error = client_error_text(address, cause);
  return result;
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(std::string agent) : user_agent(std::move(agent)) {}

  CurlSession session;
  std::optional<ProxyEnvironment> proxies;
  TrustRoots roots;
  std::string user_agent;

  // Read at the first exchange and kept for the run.
  void read_environment_once() {
    if (proxies) return;
    proxies = proxy_environment([](const char* name) { return std::getenv(name); });
    roots = choose_trust_roots(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
    session.set_trust_roots(roots);
  }
};

HttpClient::HttpClient(std::string user_agent)
    : impl_(std::make_unique<Impl>(std::move(user_agent))) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::post(const HttpRequest& request) {
  impl_->read_environment_once();
  if (!impl_->roots.error.empty()) {
    return failed(HttpResult::Kind::kNoAnswer, request.url, impl_->roots.error);
  }
  AddressResult parsed = parse_address(request.url);
  if (!parsed.address) return failed(HttpResult::Kind::kNoAnswer, request.url, parsed.error);

  HttpAddress address = std::move(*parsed.address);
  std::string shown_address = request.url;  // the first hop is named as the caller wrote it
  Method method = Method::kPost;
  std::optional<std::string> referer;
  for (int redirects = 0;; ++redirects) {
    const bool post = method == Method::kPost;
    HeaderList own = request.headers;
    if (referer && !has_header(own, "Referer")) own.emplace_back("Referer", *referer);
    const RequestHeaders headers = request_headers(
        own, post ? std::optional(request.body.size()) : std::nullopt, impl_->user_agent);

    TransferRequest transfer;
    transfer.url = address.text;
    transfer.post = post;
    transfer.body = request.body;
    transfer.headers = headers.lines;
    transfer.inflate_gzip = headers.asks_gzip;
    const std::string proxy =
        choose_proxy(*impl_->proxies, address.scheme, address.host, address.port);
    if (!proxy.empty()) {
      ProxyAddressResult parsed_proxy = parse_proxy_address(proxy);
      if (!parsed_proxy.proxy) {
        return failed(HttpResult::Kind::kNoAnswer, shown_address, parsed_proxy.error);
      }
      transfer.proxy = std::move(*parsed_proxy.proxy);
    }
    transfer.deadline = request.deadline;
    transfer.while_waiting = &request.while_waiting;
    transfer.sending = &request.sending;
    transfer.cutoff = &request.cutoff;
    TransferResult answer = impl_->session.perform(transfer);
    if (answer.kind == TransferResult::Kind::kAbandoned) {
      HttpResult result;
      result.kind = HttpResult::Kind::kAbandoned;
      return result;
    }
    if (answer.kind == TransferResult::Kind::kNoAnswer) {
      HttpResult result = failed(HttpResult::Kind::kNoAnswer, shown_address, answer.cause);
      result.proxy_wants_credentials = answer.proxy_wants_credentials;
      return result;
    }

    NextHop hop = request.follow_redirects ? next_hop(address, shown_address, method, answer.status,
                                                      answer.location, redirects)
                                           : NextHop{};
    switch (hop.kind) {
      case NextHop::Kind::kNone: {
        HttpResult result;
        result.kind = HttpResult::Kind::kAnswered;
        result.response = {answer.status, std::move(answer.status_text), std::move(answer.body),
                           answer.body_complete, std::move(answer.incomplete_cause)};
        return result;
      }
      case NextHop::Kind::kTooMany: {
        // The one place a handed-back answer loses its body: it belongs to a
        // redirect nobody follows.
        HttpResult result =
            failed(HttpResult::Kind::kTooManyRedirects, hop.error_address, hop.cause);
        result.response = {answer.status, std::move(answer.status_text), {}, true, {}};
        return result;
      }
      case NextHop::Kind::kRefused:
        return failed(HttpResult::Kind::kRefused, hop.error_address, hop.cause);
      case NextHop::Kind::kFollow:
        break;
    }
    referer = std::move(hop.referer);
    method = hop.method;
    address = std::move(hop.address);
    shown_address = address.text;
  }
}

}  // namespace kr
