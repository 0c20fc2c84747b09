// Plain words for a failure a person can mend, said after the error line.
#pragma once

#include <string_view>

namespace kr {

// The proxy answered CONNECT with 407.
inline constexpr std::string_view kProxyCredentialsAdvice =
    "the proxy requires authentication; put the user name and password in the proxy "
    "address: http://user:password@host:port";

}  // namespace kr
