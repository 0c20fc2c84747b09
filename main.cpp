// The sign-in run: the run's Settings, one empty Authentication, the three
// stages in order, and the exit status.
#include <span>
#include <string>

#include "exchange/console.hpp"
#include "exchange/exchange.hpp"
#include "exchange/run_settings.hpp"
#include "records/token_records.hpp"
#include "settings.hpp"
#include "stages/stages.hpp"

namespace {

enum ExitCode : int {
  kExitSignedIn = 0,  // the login answered 200 and all output was written
  kExitFailed = 1,    // the run ended without a completed sign-in
};

// The build's defaults, the one place that reads them.
kr::Settings build_settings() {
  namespace s = kr::settings;
  return kr::Settings{
      .identity_host = s::kIdentityHost,
      .user_auth_host = s::kUserAuthHost,
      .xsts_host = s::kXstsHost,
      .game_host = s::kGameHost,
      .addresses = {s::kDeviceCodeAddress, s::kTokenAddress, s::kUserAuthAddress, s::kXstsAddress,
                    s::kLoginAddress},  // in Endpoint order
      .site_name = s::kSiteName,
      .auth_relying_party = s::kAuthRelyingParty,
      .xbox_relying_party = s::kXboxRelyingParty,
      .korrimar_relying_party = s::kKorrimarRelyingParty,
      .client_id = s::kClientId,
      .client_id_is_placeholder = s::kClientIdIsPlaceholder,
      .version = s::kVersion,
      .user_agent = std::string("kr-signin/") + s::kVersion,
  };
}

// Arguments are ignored: the tool has no options.
int run([[maybe_unused]] std::span<char* const> args) {
  kr::Authentication auth;
  kr::Exchange exchange(build_settings());  // one client, one connection pool, released on return
  const bool signed_in = kr::device_auth(auth, exchange) && kr::xbox_tokens(auth, exchange) &&
                         kr::game_login(auth, exchange);
  // A login answer that never reached standard output is no sign-in for the caller.
  return signed_in && !kr::console_failed() ? kExitSignedIn : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) { return run(std::span<char* const>(argv, argc)); }
