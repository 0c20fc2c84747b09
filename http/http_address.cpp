#include "http/http_address.hpp"

#include "http/curl_handles.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

std::string get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  return url_part(url, part, flags).value_or("");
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
  return {address, {}};
}

// Schemes libcurl knows nothing of still parse, so that the caller can refuse them by name.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

}  // namespace

size_t scheme_length(std::string_view text) {
  // ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (text.empty() || !is_alpha(text.front())) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.') break;
  }
  return 0;
}

size_t scheme_prefix_length(std::string_view text) {
  const size_t length = scheme_length(text);
  return length != 0 && text.substr(length, 3) == "://" ? length + 3 : 0;
}

AddressResult parse_address(std::string_view text) {
  const CurlUrl url(curl_url());
  if (!url) return {std::nullopt, "out of memory"};
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return {std::nullopt, curl_url_strerror(rc)};
  return describe(url.get());
}

AddressResult resolve_location(const HttpAddress& base, std::string_view location) {
  const CurlUrl url(curl_url());
  if (!url) return {std::nullopt, "out of memory"};
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.text.c_str(), kParseFlags);
  if (rc == CURLUE_OK) {
    rc = curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags);
  }
  if (rc != CURLUE_OK) return {std::nullopt, curl_url_strerror(rc)};
  return describe(url.get());
}

std::string location_scheme(const HttpAddress& base, std::string_view location) {
  const size_t length = scheme_length(location);
  return length == 0 ? base.scheme : ascii_lowered(std::string(location.substr(0, length)));
}

bool location_has_user_info(std::string_view location) {
  const size_t length = scheme_length(location);
  std::string_view rest = location.substr(length == 0 ? 0 : length + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

std::string referer_for(const HttpAddress& address) {
  const CurlUrl url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, address.text.c_str(), kParseFlags) != CURLUE_OK) {
    return address.text;
  }
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return get_part(url.get(), CURLUPART_URL);
}

}  // namespace kr
