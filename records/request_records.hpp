// Bodies of the JSON posts, written by the JSON writer.
#pragma once

#include <string>
#include <vector>

#include "records/field.hpp"

namespace kr {

struct xboxAuthProperties {
  std::string AuthMethod;
  std::string SiteName;
  std::string RpsTicket;

  static constexpr auto fields() {
    return std::make_tuple(field("AuthMethod", &xboxAuthProperties::AuthMethod),
                           field("SiteName", &xboxAuthProperties::SiteName),
                           field("RpsTicket", &xboxAuthProperties::RpsTicket));
  }
};

struct xboxAuthRequest {
  xboxAuthProperties Properties;
  std::string RelyingParty;
  std::string TokenType;

  static constexpr auto fields() {
    return std::make_tuple(field("Properties", &xboxAuthRequest::Properties),
                           field("RelyingParty", &xboxAuthRequest::RelyingParty),
                           field("TokenType", &xboxAuthRequest::TokenType));
  }
};

struct XSTSProperties {
  std::string SandboxId;
  std::vector<std::string> UserTokens;

  static constexpr auto fields() {
    return std::make_tuple(field("SandboxId", &XSTSProperties::SandboxId),
                           field("UserTokens", &XSTSProperties::UserTokens));
  }
};

struct XSTSRequest {
  XSTSProperties Properties;
  std::string RelyingParty;
  std::string TokenType;

  static constexpr auto fields() {
    return std::make_tuple(field("Properties", &XSTSRequest::Properties),
                           field("RelyingParty", &XSTSRequest::RelyingParty),
                           field("TokenType", &XSTSRequest::TokenType));
  }
};

struct KrAuthRequest2 {
  std::string IdentityToken;
  bool EnsureLegacyEnabled = false;

  static constexpr auto fields() {
    return std::make_tuple(field("identityToken", &KrAuthRequest2::IdentityToken),
                           field("ensureLegacyEnabled", &KrAuthRequest2::EnsureLegacyEnabled));
  }
};

}  // namespace kr
