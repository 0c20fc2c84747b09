// A proxy address from the environment, taken apart here so that its user
// name and password go to libcurl on their own and never into a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr {

struct ProxyAddress {
  std::string url;  // scheme://host:port, without user information
  std::optional<std::string> user;
  std::optional<std::string> password;  // both decoded from the address
};

struct ProxyAddressResult {
  std::optional<ProxyAddress> proxy;
  std::string error;  // why there is none; names the address without user information
};

// Said after the error of a proxy that answered CONNECT with 407: the
// credentials go in the address, as parse_proxy_address takes them.
inline constexpr std::string_view kProxyCredentialsAdvice =
    "the proxy requires authentication; put the user name and password in the proxy "
    "address: http://user:password@host:port";

// "host:port" is http://; without a port, http:// is 80 and https:// 443.
ProxyAddressResult parse_proxy_address(std::string_view text);

}  // namespace kr
