// Addresses of the hops of one exchange: parsing, resolving a Location
// against the address it came from, and the Referer a hop carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

struct HttpAddress {
  std::string text;    // the absolute address, as libcurl normalises it
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // as given, else the scheme's default
};

struct AddressResult {
  std::optional<HttpAddress> address;
  std::string error;  // why there is none
};

AddressResult parse_address(std::string_view text);

// The length of the scheme text starts with (RFC 3986 syntax, without the
// colon); 0 when it has none.
size_t scheme_length(std::string_view text);

// The length of text's "scheme://"; 0 when it has none. A "://" after any
// other character, as in "user:pa://ss@host", lies in the user information.
size_t scheme_prefix_length(std::string_view text);

// location relative to base, as a browser would resolve it.
AddressResult resolve_location(const HttpAddress& base, std::string_view location);

// The scheme location names (lower case), or base's when it is relative.
std::string location_scheme(const HttpAddress& base, std::string_view location);

// Whether location itself names a user or password before its host.
bool location_has_user_info(std::string_view location);

// The address without user name, password and fragment.
std::string referer_for(const HttpAddress& address);

}  // namespace kr
