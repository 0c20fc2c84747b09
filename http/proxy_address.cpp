#include "http/proxy_address.hpp"

#include "http/curl_handles.hpp"
#include "http/error_text.hpp"
#include "http/http_address.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  const CurlText text(raw);
  return std::string(text.get());
}

// The proxy kinds libcurl speaks, with the port each has when none is given.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
    return "1080";
  }
  return std::nullopt;
}

// A proxy address has no path, and a password typed by hand may hold an
// unencoded '/', '?' or '#': everything up to the last '@' goes.
std::string without_credentials(std::string_view text) {
  const size_t scheme_end = text.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(at + 1));
}

ProxyAddressResult refused(std::string_view text, std::string_view why) {
  std::string error = "proxy address ";
  error += quote_address(without_credentials(text));
  error += ": ";
  error += why;
  return {std::nullopt, error};
}

}  // namespace

ProxyAddressResult parse_proxy_address(std::string_view text) {
  std::string full(text);
  if (full.find("://") == std::string::npos) full.insert(0, "http://");
  const CurlUrl url(curl_url());
  if (!url) return {std::nullopt, "out of memory"};
  // No CURLU_URLENCODE: a blank or a control character is an error, not data.
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return refused(text, curl_url_strerror(rc));

  const std::string scheme = ascii_lowered(get_part(url.get(), CURLUPART_SCHEME).value_or(""));
  const auto port_for_scheme = default_port(scheme);
  if (!port_for_scheme) return refused(text, "unsupported proxy scheme");
  const auto host = get_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return refused(text, "no host");

  ProxyAddress proxy;
  proxy.url = scheme + "://" + *host + ":" +
              get_part(url.get(), CURLUPART_PORT).value_or(std::string(*port_for_scheme));
  proxy.user = get_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = get_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return {proxy, {}};
}

}  // namespace kr
