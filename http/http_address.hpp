// Addresses as libcurl reads them: parsing, resolving a Location against the
// address it came from, how a message names an address, and the Referer a hop
// carries. libcurl's URL API does the reading, so that what the client decides
// about an address is what libcurl will do with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

struct HttpAddress {
  std::string text;        // the absolute address, as libcurl normalises it
  std::string scheme;      // lower case
  std::string host;        // without the brackets (and zone id) of an IPv6 address
  std::string port;        // as given, else the scheme's default
  bool user_info = false;  // a user name or password before the host, even an empty one
};

struct AddressResult {
  std::optional<HttpAddress> address;
  std::string error;  // why there is none
};

AddressResult parse_address(std::string_view text);

// A Location as the client judges it and names it.
struct Location {
  AddressResult resolved;  // against the address it came from, as libcurl follows a redirect
  std::string scheme;      // lower case: the resolved address's, else as written
  bool user_info = false;  // libcurl would take a user name or password from it
  std::string shown;       // for a message: as written, or without its user information
};

Location read_location(const HttpAddress& base, std::string_view location);

// How a message names an address: as written when it holds no user
// information, else without it.
std::string address_in_message(std::string_view text);

// The length of the scheme text starts with, as libcurl finds one (letters,
// digits, '+', '-' and '.' before a ':'), without the colon; 0 when none.
size_t scheme_length(std::string_view text);

// The length of text's scheme, colon and slashes when at least one slash
// follows the colon (libcurl reads one to three), or of the slashes that start
// a scheme-relative address; 0 otherwise. A "://" after any other character,
// as in "user:pa://ss@host", lies in the user information.
size_t scheme_prefix_length(std::string_view text);

// Where an address's user information can end: before its path, or, in an
// address that has no path (a proxy's, whose hand-typed password may hold an
// unencoded '/', '?' or '#'), at its last '@'.
enum class AddressShape { kWithPath, kNoPath };

// The address without anything up to the last '@' before its host, for text
// the URL API will not parse, which then cannot say where user information
// ends: more is left out, never less.
std::string without_user_info(std::string_view address,
                              AddressShape shape = AddressShape::kWithPath);

// The address without user name, password and fragment.
std::string referer_for(const HttpAddress& address);

}  // namespace kr
