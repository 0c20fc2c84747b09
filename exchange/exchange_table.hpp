// The six exchanges of a run. They differ only in these constants; the
// handling code in exchange.cpp is shared by all of them.
#pragma once

#include <array>
#include <string_view>

#include "exchange/events.hpp"
#include "settings.hpp"

namespace kr {

enum class BodyKind { kForm, kJson };

struct HeaderConst {
  std::string_view name;
  std::string_view value;
};

struct ExchangeRow {
  std::string_view url;
  BodyKind kind;
  std::array<HeaderConst, 3> headers;  // unused slots have an empty name
  Stage stage;                         // names its lines: prefix, JSON stage
  bool checks_status;                  // compare the status with exactly 200
  bool client_error_ends_run = false;  // no status check after a client error
};

inline constexpr HeaderConst kJsonType{"Content-Type", "application/json"};
inline constexpr HeaderConst kJsonAccept{"Accept", "application/json"};
inline constexpr HeaderConst kFormType{"Content-Type", "application/x-www-form-urlencoded"};

inline constexpr ExchangeRow kDeviceCodeExchange{
    settings::device_code_url, BodyKind::kForm, {kFormType}, Stage::kDeviceCode, true, true};
inline constexpr ExchangeRow kTokenPollExchange{
    settings::token_url, BodyKind::kForm, {kFormType}, Stage::kToken, false};
inline constexpr ExchangeRow kUserAuthExchange{
    settings::user_auth_url,
    BodyKind::kJson,
    {HeaderConst{"x-xbl-contract-version", "1"}, kJsonType, kJsonAccept},
    Stage::kUserAuth,
    true};
inline constexpr ExchangeRow kXstsXboxExchange{
    settings::xsts_url, BodyKind::kJson, {kJsonType}, Stage::kXstsXbox, true};
inline constexpr ExchangeRow kXstsKorrimarExchange{
    settings::xsts_url, BodyKind::kJson, {kJsonType}, Stage::kXstsKorrimar, true};
inline constexpr ExchangeRow kLoginExchange{
    settings::login_url, BodyKind::kJson, {kJsonType, kJsonAccept}, Stage::kLogin, true};

}  // namespace kr
