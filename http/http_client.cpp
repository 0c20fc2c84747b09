#include "http/http_client.hpp"

#include <cstdlib>

#include "http/curl_transfer.hpp"
#include "http/error_text.hpp"
#include "http/http_address.hpp"
#include "http/proxy_choice.hpp"
#include "http/request_headers.hpp"
#include "settings.hpp"

namespace kr {
namespace {

constexpr int kRedirectLimit = 10;  // the tenth redirect answer is not followed

enum class RedirectKind {
  kNone,       // handed back as it is
  kAsGet,      // 301, 302, 303: a GET without a body
  kSameMethod  // 307, 308: the same request again, body included
};

RedirectKind redirect_kind(long status) {
  switch (status) {
    case 301:
    case 302:
    case 303:
      return RedirectKind::kAsGet;
    case 307:
    case 308:
      return RedirectKind::kSameMethod;
    default:
      return RedirectKind::kNone;
  }
}

bool has_header(const HeaderList& headers, std::string_view canonical) {
  for (const auto& header : headers) {
    if (canonical_header_name(header.first) == canonical) return true;
  }
  return false;
}

}  // namespace

struct HttpClient::Impl {
  CurlSession session;
  std::optional<ProxyEnvironment> proxies;
  std::string user_agent = std::string("kr-signin/") + settings::kVersion;

  // Read at the first exchange and kept for the run.
  void read_environment_once() {
    if (proxies) return;
    proxies = proxy_environment([](const char* name) { return std::getenv(name); });
    TrustRoots roots;
    if (const char* file = std::getenv("SSL_CERT_FILE")) roots.ca_file = file;
    if (const char* dirs = std::getenv("SSL_CERT_DIR")) roots.ca_dirs = dirs;
    session.set_trust_roots(roots);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResult HttpClient::post(const HttpRequest& request) {
  impl_->read_environment_once();
  AddressResult parsed = parse_address(request.url);
  if (!parsed.address) return {std::nullopt, client_error_text(request.url, parsed.error)};

  HttpAddress address = std::move(*parsed.address);
  std::string shown_address = request.url;  // the first hop is named as the caller wrote it
  bool post = true;
  std::optional<std::string> referer;
  for (int redirects = 0;;) {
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
    transfer.proxy = choose_proxy(*impl_->proxies, address.scheme, address.host, address.port);
    TransferResult answer = impl_->session.perform(transfer);
    if (!answer.answered) return {std::nullopt, client_error_text(shown_address, answer.cause)};

    HttpResponse response{answer.status, std::move(answer.status_text), std::move(answer.body)};
    const RedirectKind kind = redirect_kind(response.status);
    if (kind == RedirectKind::kNone || !answer.location || answer.location->empty()) {
      return {std::move(response), {}};
    }
    const std::string& location = *answer.location;
    if (++redirects == kRedirectLimit) {
      response.body.clear();
      return {std::move(response), client_error_text(location, "stopped after 10 redirects")};
    }
    // Every request carries a credential: it never travels in the clear.
    if (location_scheme(address, location) != "https") {
      return {std::nullopt, client_error_text(location, "redirect to a non-https address refused")};
    }
    AddressResult next = resolve_location(address, location);
    if (!next.address) {
      return {std::nullopt,
              client_error_text(shown_address, "failed to parse Location header " +
                                                   quote_address(location) + ": " + next.error)};
    }
    referer = referer_for(address);
    post = post && kind == RedirectKind::kSameMethod;
    address = std::move(*next.address);
    shown_address = address.text;
  }
}

}  // namespace kr
