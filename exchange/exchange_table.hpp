// The exchanges of a run: the six of a sign-in and the renewal with a stored
// session. They differ only in these constants; the handling code in
// exchange.cpp is shared by all of them.
#pragma once

#include <array>
#include <string_view>

#include "report/events.hpp"
#include "settings/run_settings.hpp"

namespace kr {

enum class BodyKind { kForm, kJson };

struct HeaderConst {
  std::string_view name;
  std::string_view value;
};

struct ExchangeRow {
  Endpoint endpoint;  // its address comes from the run's Settings
  BodyKind kind;
  std::array<HeaderConst, 3> headers;  // unused slots have an empty name
  Stage stage;                         // names its lines: prefix, JSON stage
  bool checks_status;                  // compare the status with exactly 200
  bool client_error_ends_run = false;  // no status check after a client error
  // false: a redirect answer is handed back, without its body, as an answer
  // that says nothing; what the request carries goes to its endpoint alone.
  bool follows_redirects = true;
};

inline constexpr HeaderConst kJsonType{"Content-Type", "application/json"};
inline constexpr HeaderConst kJsonAccept{"Accept", "application/json"};
inline constexpr HeaderConst kFormType{"Content-Type", "application/x-www-form-urlencoded"};

inline constexpr ExchangeRow kDeviceCodeExchange{.endpoint = Endpoint::kDeviceCode,
                                                 .kind = BodyKind::kForm,
                                                 .headers = {kFormType},
                                                 .stage = Stage::kDeviceCode,
                                                 .checks_status = true,
                                                 .client_error_ends_run = true};
inline constexpr ExchangeRow kTokenPollExchange{.endpoint = Endpoint::kToken,
                                                .kind = BodyKind::kForm,
                                                .headers = {kFormType},
                                                .stage = Stage::kToken,
                                                .checks_status = false};
// The refresh grant of a --remember run; its answer is judged as a poll's.
// The refresh token is a lasting credential: it goes to the token endpoint
// and nowhere else.
inline constexpr ExchangeRow kTokenRefreshExchange{.endpoint = Endpoint::kToken,
                                                   .kind = BodyKind::kForm,
                                                   .headers = {kFormType},
                                                   .stage = Stage::kToken,
                                                   .checks_status = false,
                                                   .client_error_ends_run = false,
                                                   .follows_redirects = false};
inline constexpr ExchangeRow kUserAuthExchange{
    .endpoint = Endpoint::kUserAuth,
    .kind = BodyKind::kJson,
    .headers = {HeaderConst{"x-xbl-contract-version", "1"}, kJsonType, kJsonAccept},
    .stage = Stage::kUserAuth,
    .checks_status = true};
inline constexpr ExchangeRow kXstsXboxExchange{.endpoint = Endpoint::kXsts,
                                               .kind = BodyKind::kJson,
                                               .headers = {kJsonType},
                                               .stage = Stage::kXstsXbox,
                                               .checks_status = true};
inline constexpr ExchangeRow kXstsKorrimarExchange{.endpoint = Endpoint::kXsts,
                                                   .kind = BodyKind::kJson,
                                                   .headers = {kJsonType},
                                                   .stage = Stage::kXstsKorrimar,
                                                   .checks_status = true};
inline constexpr ExchangeRow kLoginExchange{.endpoint = Endpoint::kLogin,
                                            .kind = BodyKind::kJson,
                                            .headers = {kJsonType, kJsonAccept},
                                            .stage = Stage::kLogin,
                                            .checks_status = true};

}  // namespace kr
