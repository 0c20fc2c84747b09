// What a run talks to and as whom. main makes one from the build's defaults
// and hands it to the Exchange; nothing below main reads the build constants.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace kr {

enum class Endpoint { kDeviceCode, kToken, kUserAuth, kXsts, kLogin };
inline constexpr std::size_t kEndpointCount = 5;
static_assert(static_cast<std::size_t>(Endpoint::kLogin) + 1 == kEndpointCount);

struct Settings {
  std::string identity_host;                          // device-code and token endpoints
  std::string user_auth_host;                         // user authentication
  std::string xsts_host;                              // XSTS authorization
  std::string game_host;                              // game-services login
  std::array<std::string, kEndpointCount> addresses;  // https addresses, by Endpoint

  std::string site_name;
  std::string auth_relying_party;
  std::string xbox_relying_party;
  std::string korrimar_relying_party;

  std::string client_id;
  bool client_id_is_placeholder = false;  // the identity platform refuses it
  std::string version;
  std::string user_agent;

  const std::string& address(Endpoint endpoint) const {
    return addresses[static_cast<std::size_t>(endpoint)];
  }
};

}  // namespace kr
