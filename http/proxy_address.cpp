#include "http/proxy_address.hpp"

#include "http/curl_handles.hpp"
#include "http/error_text.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

// The proxy kinds libcurl speaks, with the port each has when none is given.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h") {
    return "1080";
  }
  return std::nullopt;
}

ProxyAddressResult refused(std::string_view text, std::string_view why) {
  std::string error = "proxy address ";
  error += quote_address(without_user_info(text, AddressShape::kNoPath));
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

  const std::string scheme = ascii_lowered(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  const auto port_for_scheme = default_port(scheme);
  if (!port_for_scheme) return refused(text, "unsupported proxy scheme");
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return refused(text, "no host");

  ProxyAddress proxy;
  proxy.url = scheme + "://" + *host + ":" +
              url_part(url.get(), CURLUPART_PORT).value_or(std::string(*port_for_scheme));
  proxy.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  proxy.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return {proxy, {}};
}

}  // namespace kr
