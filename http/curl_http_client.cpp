/*
 * Sends a request and follows its redirects, one transfer per hop, until an answer, a failure or a
 * refused hop ends the loop. Each pass builds headers and a proxy choice for the current address,
 * hands them to the session shared by all posts, and lets next_hop judge the answer. What it
 * returns replaces the address, method and referer for the next pass. Failures come back as an
 * HttpResult whose error names the hop's address.
 */
#include "http/curl_http_client.hpp"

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

// The transfer's cause, worded as the client's error for the address shown.
HttpResult no_answer(HttpResult transfer, std::string_view address) {
  transfer.error = client_error_text(address, transfer.error);
  return transfer;
}

}  // namespace

struct CurlHttpClient::Impl {
  Impl(std::string agent, ClientEnvironment env)
      : environment(std::move(env)), user_agent(std::move(agent)) {}

  CurlSession session;
  ClientEnvironment environment;
  std::optional<TrustRoots> roots;
  std::string user_agent;

  // The files are looked at by the first exchange, which says what is wrong
  // with them, and the choice is kept for the run.
  const TrustRoots& trust_roots() {
    // A choice that failed is kept too, so every later post reports the same error. The session
    // gets the roots before its first transfer, since it applies them to each handle it makes.
    if (!roots) {
      roots = choose_trust_roots(environment.cert_file.c_str(), environment.cert_dirs.c_str());
      session.set_trust_roots(*roots);
    }
    return *roots;
  }
};

CurlHttpClient::CurlHttpClient(std::string user_agent, ClientEnvironment environment)
    : impl_(std::make_unique<Impl>(std::move(user_agent), std::move(environment))) {}
// Defaulted here because unique_ptr can delete Impl only where its type is complete.
CurlHttpClient::~CurlHttpClient() = default;

HttpResult CurlHttpClient::post(const HttpRequest& request) {
  if (const TrustRoots& roots = impl_->trust_roots(); !roots.error.empty()) {
    return failed(HttpResult::Kind::kNoAnswer, request.url, roots.error);
  }
  AddressResult parsed = parse_address(request.url);
  if (!parsed.address) return failed(HttpResult::Kind::kNoAnswer, request.url, parsed.error);

  HttpAddress address = std::move(*parsed.address);
  std::string shown_address = request.url;  // the first hop is named as the caller wrote it
  Method method = Method::kPost;
  std::optional<std::string> referer;
  // The loop has no bound of its own: next_hop gets the count, 0 for the first answer, and ends it
  // with kTooMany.
  for (int redirects = 0;; ++redirects) {
    const bool post = method == Method::kPost;
    // Copied afresh for each hop, so an added Referer never piles up; one the caller set wins.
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
        choose_proxy(impl_->environment.proxies, address.scheme, address.host, address.port);
    if (!proxy.empty()) {
      ProxyAddressResult parsed_proxy = parse_proxy_address(proxy);
      if (!parsed_proxy.proxy) {
        return failed(HttpResult::Kind::kNoAnswer, shown_address, parsed_proxy.error);
      }
      transfer.proxy = std::move(*parsed_proxy.proxy);
    }
    // A moment, not a duration, so all hops share it: with 3 s given and 2 s spent on the first
    // hop, the second has 1 s left.
    transfer.deadline = request.deadline;
    transfer.wait = request.wait;
    std::optional<std::string> location;
    HttpResult answer = impl_->session.perform(transfer, location);
    if (answer.kind == HttpResult::Kind::kAbandoned) return answer;
    if (answer.kind == HttpResult::Kind::kNoAnswer)
      return no_answer(std::move(answer), shown_address);

    NextHop hop = request.follow_redirects
                      ? next_hop(address, shown_address, method, answer.status, location, redirects)
                      : NextHop{};
    switch (hop.kind) {
      case NextHop::Kind::kNone:
        return answer;
      case NextHop::Kind::kTooMany: {
        // The one place a handed-back answer loses its body: it belongs to a
        // redirect nobody follows.
        HttpResult result =
            failed(HttpResult::Kind::kTooManyRedirects, hop.error_address, hop.cause);
        result.status = answer.status;
        result.status_text = std::move(answer.status_text);
        return result;
      }
      case NextHop::Kind::kRefused:
        return failed(HttpResult::Kind::kRefusedRedirect, hop.error_address, hop.cause);
      case NextHop::Kind::kFollow:
        break;
    }
    referer = std::move(hop.referer);
    method = hop.method;
    address = std::move(hop.address);
    // Copied only after address holds the new hop, so later errors name that one.
    shown_address = address.text;
  }
}

}  // namespace kr
