// Values for the tests that run the stages against a FakeHttpClient: the
// run's settings with hosts that exist nowhere, and tokens of the length and
// alphabet the identity platform's have.
#pragma once

#include <string>
#include <string_view>

#include "settings/run_settings.hpp"

namespace kr::testing {

inline Settings test_settings() {
  Settings s;
  s.identity_host = "login.identity.test";
  s.user_auth_host = "user.auth.test";
  s.xsts_host = "xsts.auth.test";
  s.game_host = "game.services.test";
  s.addresses = {"https://login.identity.test/consumers/oauth2/v2.0/devicecode",
                 "https://login.identity.test/consumers/oauth2/v2.0/token",
                 "https://user.auth.test/user/authenticate",
                 "https://xsts.auth.test/xsts/authorize",
                 "https://game.services.test/authentication/login_with_xbox"};
  s.client_id = "00000000-4b1c-4f3e-9d2a-3c5e7f9a1b2d";
  s.version = "0.1.0";
  s.user_agent = "kr-signin/0.1.0";
  return s;
}

// A token `length` bytes long, different for each seed, holding + / = - _.
inline std::string fixture_token(std::string_view seed, size_t length = 420) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
  std::string token(seed);
  unsigned state = 2166136261u;
  for (const char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  while (token.size() + 2 < length) {
    state = state * 1103515245u + 12345u;
    token += kAlphabet[(state >> 16) % kAlphabet.size()];
  }
  return token + "==";
}

}  // namespace kr::testing
