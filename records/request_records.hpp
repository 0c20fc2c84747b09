// Bodies of the JSON posts, written by the JSON writer.
#pragma once

#include <string>
#include <vector>

#include "records/field.hpp"

namespace kr {

struct UserAuthProperties {
  std::string auth_method;
  std::string site_name;
  std::string rps_ticket;

  static constexpr auto fields() {
    return std::make_tuple(field("AuthMethod", &UserAuthProperties::auth_method),
                           field("SiteName", &UserAuthProperties::site_name),
                           field("RpsTicket", &UserAuthProperties::rps_ticket));
  }
};

struct UserAuthRequest {
  UserAuthProperties properties;
  std::string relying_party;
  std::string token_type;

  static constexpr auto fields() {
    return std::make_tuple(field("Properties", &UserAuthRequest::properties),
                           field("RelyingParty", &UserAuthRequest::relying_party),
                           field("TokenType", &UserAuthRequest::token_type));
  }
};

struct XstsProperties {
  std::string sandbox_id;
  std::vector<std::string> user_tokens;

  static constexpr auto fields() {
    return std::make_tuple(field("SandboxId", &XstsProperties::sandbox_id),
                           field("UserTokens", &XstsProperties::user_tokens));
  }
};

struct XstsRequest {
  XstsProperties properties;
  std::string relying_party;
  std::string token_type;

  static constexpr auto fields() {
    return std::make_tuple(field("Properties", &XstsRequest::properties),
                           field("RelyingParty", &XstsRequest::relying_party),
                           field("TokenType", &XstsRequest::token_type));
  }
};

struct LoginRequest {
  std::string identity_token;
  bool ensure_legacy_enabled = false;

  static constexpr auto fields() {
    return std::make_tuple(field("identityToken", &LoginRequest::identity_token),
                           field("ensureLegacyEnabled", &LoginRequest::ensure_legacy_enabled));
  }
};

}  // namespace kr
