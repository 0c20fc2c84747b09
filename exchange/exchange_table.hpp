// The six exchanges of a run. They differ only in these constants; the
// handling code in exchange.cpp is shared by all of them.
#pragma once

#include <array>
#include <string_view>

#include "exchange/run_settings.hpp"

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
  std::string_view error_format;       // "%s": the client's error text
  std::string_view status_format;      // "%s": the status text
  bool checks_status;                  // compare the status with exactly 200
  bool client_error_ends_run = false;  // no status check after a client error
};

inline constexpr HeaderConst kJsonType{"Content-Type", "application/json"};
inline constexpr HeaderConst kJsonAccept{"Accept", "application/json"};
inline constexpr HeaderConst kFormType{"Content-Type", "application/x-www-form-urlencoded"};

inline constexpr ExchangeRow kDeviceCodeExchange{Endpoint::kDeviceCode,
                                                 BodyKind::kForm,
                                                 {kFormType},
                                                 "Device Auth Step: %s\n",
                                                 "Device Auth Step: %s\n",
                                                 true,
                                                 true};
inline constexpr ExchangeRow kTokenPollExchange{Endpoint::kToken,
                                                BodyKind::kForm,
                                                {kFormType},
                                                "Authentication Request Error: %s\n",
                                                "Authentication Request Error: %s\n",
                                                false};
inline constexpr ExchangeRow kUserAuthExchange{
    Endpoint::kUserAuth,
    BodyKind::kJson,
    {HeaderConst{"x-xbl-contract-version", "1"}, kJsonType, kJsonAccept},
    "XboxLive Error: %s\n",
    "XboxLive Error: %s\n",
    true};
inline constexpr ExchangeRow kXstsXboxExchange{Endpoint::kXsts,
                                               BodyKind::kJson,
                                               {kJsonType},
                                               "XboxLive STS error: %s\n",
                                               "XboxLive STS error: %s\n",
                                               true};
inline constexpr ExchangeRow kXstsKorrimarExchange{Endpoint::kXsts,
                                                   BodyKind::kJson,
                                                   {kJsonType},
                                                   "Korrimar STS error: %s\n",
                                                   "Korrimar STS error: %s\n",
                                                   true};
inline constexpr ExchangeRow kLoginExchange{Endpoint::kLogin,         BodyKind::kJson,
                                            {kJsonType, kJsonAccept}, "KR Auth Error: %s\n",
                                            "KR Auth Error: %s\n",    true};

}  // namespace kr
