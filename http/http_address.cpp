#include "http/http_address.hpp"

#include <algorithm>

#include "http/curl_handles.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

std::string get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  return url_part(url, part, flags).value_or("");
}

// An empty user name ("https://@host/") counts: libcurl keeps it.
bool has_user_info(CURLU* url) {
  return url_part(url, CURLUPART_USER) || url_part(url, CURLUPART_PASSWORD) ||
         url_part(url, CURLUPART_OPTIONS);
}

AddressResult describe(CURLU* url) {
  HttpAddress address;
  address.text = get_part(url, CURLUPART_URL);
  address.scheme = ascii_lowered(get_part(url, CURLUPART_SCHEME));
  address.host = get_part(url, CURLUPART_HOST);
  if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  address.port = get_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  address.user_info = has_user_info(url);
  return {address, {}};
}

// Schemes libcurl knows nothing of still parse, so that the caller can refuse them by name.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// libcurl's own rendering of a parsed address, without what it names before
// the host (and the fragment too when asked).
std::string without_credentials(CURLU* url, bool fragment_too) {
  curl_url_set(url, CURLUPART_USER, nullptr, 0);
  curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
  if (fragment_too) curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
  return get_part(url, CURLUPART_URL);
}

// The parsed address as a message names it: as written without user
// information, else as libcurl renders it without.
std::string shown_parsed(CURLU* url, std::string_view written) {
  if (!has_user_info(url)) return std::string(written);
  return without_credentials(url, false);
}

// The base, then the location on top of it, as libcurl follows a redirect.
CURLUcode resolve_into(CURLU* url, const HttpAddress& base, std::string_view location) {
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, base.text.c_str(), kParseFlags);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(url, CURLUPART_URL, std::string(location).c_str(), kParseFlags);
  }
  return rc;
}

}  // namespace

size_t scheme_length(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.') break;
  }
  return 0;
}

size_t scheme_prefix_length(std::string_view text) {
  const size_t length = scheme_length(text);
  const size_t slashes_from = length == 0 ? 0 : length + 1;
  const size_t end = std::min(text.find_first_not_of('/', slashes_from), text.size());
  const size_t slashes = end - slashes_from;
  if (length == 0) return slashes >= 2 ? end : 0;
  return slashes >= 1 ? end : 0;
}

AddressResult parse_address(std::string_view text) {
  const CurlUrl url(curl_url());
  if (!url) return {std::nullopt, "out of memory"};
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return {std::nullopt, curl_url_strerror(rc)};
  return describe(url.get());
}

Location read_location(const HttpAddress& base, std::string_view location) {
  Location read;
  const CurlUrl url(curl_url());
  const CURLUcode rc = url ? resolve_into(url.get(), base, location) : CURLUE_OUT_OF_MEMORY;
  if (rc == CURLUE_OK) {
    read.resolved = describe(url.get());
    read.scheme = read.resolved.address->scheme;
    read.user_info = read.resolved.address->user_info;
    read.shown = shown_parsed(url.get(), location);
    return read;
  }
  // The URL API says only that it will not parse: the scheme and any user
  // information are then found by hand, so that such an address is still
  // refused for what it names and shown without its user information.
  read.resolved.error = curl_url_strerror(rc);
  const size_t length = scheme_length(location);
  read.scheme = length == 0 ? base.scheme : ascii_lowered(location.substr(0, length));
  read.shown = without_user_info(location);
  read.user_info = read.shown != location;
  return read;
}

std::string address_in_message(std::string_view text) {
  const CurlUrl url(curl_url());
  if (url &&
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags) == CURLUE_OK) {
    return shown_parsed(url.get(), text);
  }
  return without_user_info(text);
}

std::string without_user_info(std::string_view address, AddressShape shape) {
  const size_t start = scheme_prefix_length(address);
  const size_t end = shape == AddressShape::kNoPath
                         ? address.size()
                         : std::min(address.find_first_of("/?#", start), address.size());
  const size_t at = address.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(address);
  std::string out(address.substr(0, start));
  out += address.substr(at + 1);
  return out;
}

std::string referer_for(const HttpAddress& address) {
  const CurlUrl url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, address.text.c_str(), kParseFlags) != CURLUE_OK) {
    return address.text;
  }
  return without_credentials(url.get(), true);
}

}  // namespace kr
