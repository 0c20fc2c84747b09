#include "http/proxy_address.hpp"

#include <algorithm>

#include "http/curl_handles.hpp"
#include "http/http_address.hpp"
#include "text/ascii_text.hpp"
#include "text/quoted_text.hpp"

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

// The address as libcurl is to read it: http:// when it names no scheme, and
// the user information (all up to the last '@') with its '@', '/', '?' and '#'
// percent-encoded, so a hand-typed password cannot end it early and leave
// part of itself in the host.
std::string normalised(std::string_view text) {
  const size_t scheme = scheme_prefix_length(text);
  std::string out = scheme == 0 ? "http://" : std::string(text.substr(0, scheme));
  std::string_view rest = text.substr(scheme);
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    for (const char c : rest.substr(0, at)) {
      if (c == '@' || c == '/' || c == '?' || c == '#') {
        out += '%';
        append_hex_byte(out, static_cast<unsigned char>(c), HexCase::kUpper);
      } else {
        out += c;
      }
    }
    rest.remove_prefix(at);
  }
  out += rest;
  return out;
}

// The address without user information, by hand: it names a refused address,
// which the URL API most often would not parse. A scheme the tool does not
// speak may be a user name whose password starts with "//": before user
// information it goes too.
std::string shown(std::string_view text) {
  for (size_t scheme = scheme_prefix_length(text);
       scheme != 0 && !default_port(ascii_lowered(text.substr(0, scheme_length(text)))) &&
       text.find('@', scheme) != std::string_view::npos;
       scheme = scheme_prefix_length(text)) {
    text.remove_prefix(scheme);
  }
  return without_user_info(text, AddressShape::kNoPath);
}

// The part decoded; controls is set when it holds a control character.
std::optional<std::string> decoded_part(CURLU* url, CURLUPart part, bool& controls) {
  if (!url_part(url, part)) return std::nullopt;
  auto decoded = url_part(url, part, CURLU_URLDECODE);
  controls = !decoded || std::any_of(decoded->begin(), decoded->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  return decoded;
}

ProxyAddressResult refused(std::string_view text, std::string_view why) {
  std::string error = "proxy address ";
  error += quote_address(shown(text));
  error += ": ";
  error += why;
  return {std::nullopt, error};
}

}  // namespace

ProxyAddressResult parse_proxy_address(std::string_view text) {
  const std::string full = normalised(text);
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
  // Basic credentials hold no control character (RFC 7617). libcurl will not
  // decode an escape of one below U+0020 at all, and would cut a password at
  // a NUL: sent, they would not be what was typed.
  bool controls = false;
  proxy.user = decoded_part(url.get(), CURLUPART_USER, controls);
  if (controls) return refused(text, "control character in the user name");
  proxy.password = decoded_part(url.get(), CURLUPART_PASSWORD, controls);
  if (controls) return refused(text, "control character in the password");
  // The host part leaves the zone id of a link-local address out; the
  // connection needs it.
  std::string bracketed = *host;
  if (const auto zone = url_part(url.get(), CURLUPART_ZONEID)) {
    bracketed.insert(bracketed.size() - 1, "%25" + *zone);
  }
  proxy.url = scheme + "://" + bracketed + ":" +
              url_part(url.get(), CURLUPART_PORT).value_or(std::string(*port_for_scheme));
  return {proxy, {}};
}

}  // namespace kr
