// Answers of the identity platform and of Xbox Live, as decoded from JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/field.hpp"
#include "records/point_in_time.hpp"

namespace kr {

struct DeviceCodeAnswer {
  std::string user_code;
  std::string device_code;
  std::string verification_uri;
  std::string expires_in;
  int64_t interval = 0;
  std::string message;

  static constexpr auto fields() {
    return std::make_tuple(field("User_code", &DeviceCodeAnswer::user_code),
                           field("Device_code", &DeviceCodeAnswer::device_code),
                           field("Verification_uri", &DeviceCodeAnswer::verification_uri),
                           field("Expires_in", &DeviceCodeAnswer::expires_in),
                           field("Interval", &DeviceCodeAnswer::interval),
                           field("Message", &DeviceCodeAnswer::message));
  }
};

struct TokenAnswer {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  std::string expires_in;
  std::string error;
  std::string error_description;

  static constexpr auto fields() {
    return std::make_tuple(field("Access_token", &TokenAnswer::access_token),
                           field("Token_type", &TokenAnswer::token_type),
                           field("Refresh_token", &TokenAnswer::refresh_token),
                           field("Expires_in", &TokenAnswer::expires_in),
                           field("Error", &TokenAnswer::error),
                           field("Error_description", &TokenAnswer::error_description));
  }
};

struct XboxDisplayClaim {
  std::string uhs;
  std::string gtg;
  std::string xid;
  std::string agg;
  std::string usr;
  std::string utr;
  std::string prv;

  static constexpr auto fields() {
    return std::make_tuple(
        field("Uhs", &XboxDisplayClaim::uhs), field("Gtg", &XboxDisplayClaim::gtg),
        field("Xid", &XboxDisplayClaim::xid), field("Agg", &XboxDisplayClaim::agg),
        field("Usr", &XboxDisplayClaim::usr), field("Utr", &XboxDisplayClaim::utr),
        field("Prv", &XboxDisplayClaim::prv));
  }
};

struct XboxDisplayClaims {
  std::vector<XboxDisplayClaim> xui;

  static constexpr auto fields() { return std::make_tuple(field("Xui", &XboxDisplayClaims::xui)); }
};

struct XboxTokenAnswer {
  PointInTime issue_instant;
  PointInTime not_after;
  std::string token;
  XboxDisplayClaims display_claims;

  static constexpr auto fields() {
    return std::make_tuple(field("IssueInstant", &XboxTokenAnswer::issue_instant),
                           field("NotAfter", &XboxTokenAnswer::not_after),
                           field("Token", &XboxTokenAnswer::token),
                           field("DisplayClaims", &XboxTokenAnswer::display_claims));
  }
};

// What Xbox Live sends with a refusal: xerr names the reason, redirect a page
// where the person can act on it.
struct XboxErrorAnswer {
  int64_t xerr = 0;
  std::string redirect;

  static constexpr auto fields() {
    return std::make_tuple(field("XErr", &XboxErrorAnswer::xerr),
                           field("Redirect", &XboxErrorAnswer::redirect));
  }
};

// What the Xbox tokens stage makes and the login is made with: the user
// token and the two XSTS answers it was exchanged for.
struct XboxTokens {
  XboxTokenAnswer user_token;
  XboxTokenAnswer xsts_xbox;
  XboxTokenAnswer xsts_korrimar;
};

}  // namespace kr
