// Which proxy, if any, a request goes through. Decided here rather than by
// libcurl, which would read the environment again on every new connection,
// prefer the lower-case names, honour ALL_PROXY and proxy loopback addresses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kr {

struct ProxyEnvironment {
  std::string https_proxy;  // for https addresses
  std::string http_proxy;   // for http addresses
  std::string no_proxy;     // exceptions, comma-separated
};

// HTTPS_PROXY over https_proxy, HTTP_PROXY over http_proxy, NO_PROXY over
// no_proxy; an empty variable counts as unset.
ProxyEnvironment proxy_environment(const std::function<const char*(const char*)>& getenv);

// The proxy for scheme://host:port (host without brackets, port always given),
// or the empty string to go direct.
std::string choose_proxy(const ProxyEnvironment& env, std::string_view scheme,
                         std::string_view host, std::string_view port);

}  // namespace kr
