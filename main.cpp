// The sign-in run: the run's Settings, one empty Authentication, the three
// stages in order, and the exit status.
#include <span>
#include <string_view>

#include "exchange/console.hpp"
#include "exchange/events.hpp"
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
  kr::Settings settings;
  settings.identity_host = s::kIdentityHost;
  settings.user_auth_host = s::kUserAuthHost;
  settings.xsts_host = s::kXstsHost;
  settings.game_host = s::kGameHost;
  settings.addresses[static_cast<std::size_t>(kr::Endpoint::kDeviceCode)] = s::kDeviceCodeAddress;
  settings.addresses[static_cast<std::size_t>(kr::Endpoint::kToken)] = s::kTokenAddress;
  settings.addresses[static_cast<std::size_t>(kr::Endpoint::kUserAuth)] = s::kUserAuthAddress;
  settings.addresses[static_cast<std::size_t>(kr::Endpoint::kXsts)] = s::kXstsAddress;
  settings.addresses[static_cast<std::size_t>(kr::Endpoint::kLogin)] = s::kLoginAddress;
  settings.site_name = s::kSiteName;
  settings.auth_relying_party = s::kAuthRelyingParty;
  settings.xbox_relying_party = s::kXboxRelyingParty;
  settings.korrimar_relying_party = s::kKorrimarRelyingParty;
  settings.client_id = s::kClientId;
  settings.client_id_is_placeholder = s::kClientIdIsPlaceholder;
  settings.version = s::kVersion;
  settings.user_agent = "kr-signin/" + settings.version;
  return settings;
}

// "--json" as the one argument asks for events for programs; any other
// arguments are ignored, as they always were.
kr::OutputMode output_mode(std::span<char* const> args) {
  const bool json = args.size() == 2 && std::string_view(args[1]) == "--json";
  return json ? kr::OutputMode::kJson : kr::OutputMode::kText;
}

int run(std::span<char* const> args) {
  const kr::Reporter reporter(output_mode(args));
  kr::Authentication auth;
  // One client, one connection pool, released on return.
  kr::Exchange exchange(build_settings(), reporter);
  const bool signed_in = kr::device_auth(auth, exchange) && kr::xbox_tokens(auth, exchange) &&
                         kr::game_login(auth, exchange);
  // A login answer that never reached standard output is no sign-in for the caller.
  return signed_in && !kr::console_failed() ? kExitSignedIn : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) { return run(std::span<char* const>(argv, argc)); }
