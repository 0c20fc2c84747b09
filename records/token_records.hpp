// Answers of the identity platform and of Xbox Live, as decoded from JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/field.hpp"
#include "records/point_in_time.hpp"

namespace kr {

struct devCodeResp {
  std::string User_code;
  std::string Device_code;
  std::string Verification_uri;
  std::string Expires_in;
  int64_t Interval = 0;
  std::string Message;

  static constexpr auto fields() {
    return std::make_tuple(field("User_code", &devCodeResp::User_code),
                           field("Device_code", &devCodeResp::Device_code),
                           field("Verification_uri", &devCodeResp::Verification_uri),
                           field("Expires_in", &devCodeResp::Expires_in),
                           field("Interval", &devCodeResp::Interval),
                           field("Message", &devCodeResp::Message));
  }
};

struct authenticationResp {
  std::string Access_token;
  std::string Token_type;
  std::string Refresh_token;
  std::string Expires_in;
  std::string Error;
  std::string Error_description;

  static constexpr auto fields() {
    return std::make_tuple(field("Access_token", &authenticationResp::Access_token),
                           field("Token_type", &authenticationResp::Token_type),
                           field("Refresh_token", &authenticationResp::Refresh_token),
                           field("Expires_in", &authenticationResp::Expires_in),
                           field("Error", &authenticationResp::Error),
                           field("Error_description", &authenticationResp::Error_description));
  }
};

struct xboxDisplayClaim {
  std::string Uhs;
  std::string Gtg;
  std::string Xid;
  std::string Agg;
  std::string Usr;
  std::string Utr;
  std::string Prv;

  static constexpr auto fields() {
    return std::make_tuple(
        field("Uhs", &xboxDisplayClaim::Uhs), field("Gtg", &xboxDisplayClaim::Gtg),
        field("Xid", &xboxDisplayClaim::Xid), field("Agg", &xboxDisplayClaim::Agg),
        field("Usr", &xboxDisplayClaim::Usr), field("Utr", &xboxDisplayClaim::Utr),
        field("Prv", &xboxDisplayClaim::Prv));
  }
};

struct xboxDisplayClaims {
  std::vector<xboxDisplayClaim> Xui;

  static constexpr auto fields() { return std::make_tuple(field("Xui", &xboxDisplayClaims::Xui)); }
};

struct xboxAuthResponse {
  PointInTime IssueInstant;
  PointInTime NotAfter;
  std::string Token;
  xboxDisplayClaims DisplayClaims;

  static constexpr auto fields() {
    return std::make_tuple(field("IssueInstant", &xboxAuthResponse::IssueInstant),
                           field("NotAfter", &xboxAuthResponse::NotAfter),
                           field("Token", &xboxAuthResponse::Token),
                           field("DisplayClaims", &xboxAuthResponse::DisplayClaims));
  }
};

// What Xbox Live sends with a refusal: XErr names the reason, Redirect a page
// where the person can act on it.
struct XboxErrorAnswer {
  int64_t XErr = 0;
  std::string Redirect;

  static constexpr auto fields() {
    return std::make_tuple(field("XErr", &XboxErrorAnswer::XErr),
                           field("Redirect", &XboxErrorAnswer::Redirect));
  }
};

// The sign-in state: one per run, each member written by one stage.
struct Authentication {
  authenticationResp Access;
  xboxAuthResponse XboxAuth;
  xboxAuthResponse XboxAPI;
  xboxAuthResponse KrAPI;
};

}  // namespace kr
