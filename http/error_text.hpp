// How a client error is worded: Post "ADDRESS": CAUSE.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// The address in double quotes; quotation marks, backslashes and unprintable
// characters escaped, so a hostile Location cannot forge console output.
std::string quote_address(std::string_view address);

// The address without the user information in front of its host, for an
// address that does not parse too.
std::string without_user_info(std::string_view address);

// Every request this client starts is a POST. The address is shown without
// user information.
std::string client_error_text(std::string_view address, std::string_view cause);

}  // namespace kr
