#include "http/redirect.hpp"

#include "text/quoted_text.hpp"

namespace kr {
namespace {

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

NextHop stop(NextHop::Kind kind, std::string address, std::string cause) {
  NextHop hop;
  hop.kind = kind;
  hop.error_address = std::move(address);
  hop.cause = std::move(cause);
  return hop;
}

}  // namespace

NextHop next_hop(const HttpAddress& current, std::string_view shown, Method method, long status,
                 const std::optional<std::string>& location, int redirects) {
  const RedirectKind kind = redirect_kind(status);
  if (kind == RedirectKind::kNone || !location || location->empty()) return {};
  Location next = read_location(current, *location);
  if (redirects + 1 >= kRedirectLimit) {
    return stop(NextHop::Kind::kTooMany, next.shown,
                "stopped after " + std::to_string(kRedirectLimit) + " redirects");
  }
  // Every request carries a credential: it never travels in the clear.
  if (next.scheme != "https") {
    return stop(NextHop::Kind::kRefused, next.shown, "redirect to a non-https address refused");
  }
  // libcurl would turn it into an Authorization header of its own, and the
  // password must never reach a message.
  if (next.user_info) {
    return stop(NextHop::Kind::kRefused, next.shown,
                "redirect to an address with user information refused");
  }
  if (!next.resolved.address) {
    return stop(NextHop::Kind::kRefused, std::string(shown),
                "failed to parse Location header " + quote_address(next.shown) + ": " +
                    next.resolved.error);
  }

  NextHop hop;
  hop.kind = NextHop::Kind::kFollow;
  hop.address = std::move(*next.resolved.address);
  hop.method =
      method == Method::kPost && kind == RedirectKind::kSameMethod ? Method::kPost : Method::kGet;
  hop.referer = referer_for(current);
  return hop;
}

}  // namespace kr
