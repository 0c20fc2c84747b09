// What the HTTPS client takes from the environment, read once at the start
// of a run, so nothing below main looks at the environment again.
#pragma once

#include <functional>
#include <string>

#include "http/proxy_choice.hpp"

namespace kr {

struct ClientEnvironment {
  ProxyEnvironment proxies;
  std::string cert_file;  // SSL_CERT_FILE; empty: unset
  std::string cert_dirs;  // SSL_CERT_DIR; empty: unset
};

// getenv: the environment's reader, std::getenv in a run (null: unset).
ClientEnvironment client_environment(const std::function<const char*(const char*)>& getenv);

}  // namespace kr
