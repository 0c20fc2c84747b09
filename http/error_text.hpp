// How a client error is worded: Post "ADDRESS": CAUSE.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// The address in double quotes; quotation marks, backslashes and unprintable
// characters escaped, so a hostile Location cannot forge console output.
std::string quote_address(std::string_view address);

// Where an address's user information can end: before its path, or, in an
// address that has no path (a proxy's, whose hand-typed password may hold an
// unencoded '/', '?' or '#'), at its last '@'.
enum class AddressShape { kWithPath, kNoPath };

// The address without the user information in front of its host, for an
// address that does not parse too.
std::string without_user_info(std::string_view address,
                              AddressShape shape = AddressShape::kWithPath);

// The cause of an exchange that ran out of memory.
inline constexpr std::string_view kOutOfMemoryCause = "out of memory";

// Every request this client starts is a POST. The address is shown without
// user information, the cause with its control characters blanked.
std::string client_error_text(std::string_view address, std::string_view cause);

}  // namespace kr
