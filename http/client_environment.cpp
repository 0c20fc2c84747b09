#include "http/client_environment.hpp"

namespace kr {

ClientEnvironment client_environment(const std::function<const char*(const char*)>& getenv) {
  const auto value = [&getenv](const char* name) {
    const char* set = getenv(name);
    return std::string(set != nullptr ? set : "");
  };
  return ClientEnvironment{proxy_environment(getenv), value("SSL_CERT_FILE"),
                           value("SSL_CERT_DIR")};
}

}  // namespace kr
