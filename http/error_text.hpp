// How a client error is worded: Post "ADDRESS": CAUSE.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// The cause of an exchange that ran out of memory.
inline constexpr std::string_view kOutOfMemoryCause = "out of memory";

// Every request this client starts is a POST. The address is shown without
// user information and quoted, the cause as it came.
std::string client_error_text(std::string_view address, std::string_view cause);

}  // namespace kr
