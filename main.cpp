// Program entry: the options (argv), the run's Settings, the sign-in run and
// the exit status.
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/exchange.hpp"
#include "exchange/run_settings.hpp"
#include "process_limits.hpp"
#include "records/token_records.hpp"
#include "report/console.hpp"
#include "report/events.hpp"
#include "settings.hpp"
#include "stages/session_renewal.hpp"
#include "stages/stages.hpp"

namespace {

enum ExitCode : int {
  kExitSignedIn = 0,  // the login answered 200 and all output was written
  kExitFailed = 1,    // the run ended without a completed sign-in
};

enum class Mode { kSignIn, kJson, kRemember, kRememberJson, kForget, kHelp, kVersion };

// An option counts only as the one and only argument, but for --json with
// --remember in either order. Any other argument list is ignored and the
// sign-in runs, as callers of the argument-less tool expect.
Mode mode_of(std::span<char* const> args) {
  if (args.size() == 3) {
    const std::string_view first = args[1];
    const std::string_view second = args[2];
    const bool both = (first == "--json" && second == "--remember") ||
                      (first == "--remember" && second == "--json");
    return both ? Mode::kRememberJson : Mode::kSignIn;
  }
  if (args.size() != 2) return Mode::kSignIn;
  const std::string_view arg = args[1];
  if (arg == "--help") return Mode::kHelp;
  if (arg == "--version") return Mode::kVersion;
  if (arg == "--json") return Mode::kJson;
  if (arg == "--remember") return Mode::kRemember;
  if (arg == "--forget") return Mode::kForget;
  return Mode::kSignIn;
}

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
      .user_agent = s::kUserAgent,
  };
}

constexpr std::string_view kHelpText =
    "Usage: kr-signin [--help | --version | --json | --remember | --json --remember | --forget]\n"
    "\n"
    "Signs a person in to the Korrimar game services. It asks the identity platform\n"
    "for a device code and prints where to enter it in a web browser, waits until the\n"
    "person has signed in there, gets the Xbox Live tokens, logs in to the game\n"
    "services and prints their answer on a line beginning \"KR Auth Response: \".\n"
    "\n"
    "It takes no other arguments: an option counts only as the one and only\n"
    "argument (but --json with --remember, in either order), and any other argument\n"
    "list is ignored and the sign-in runs. Everything goes to standard output,\n"
    "failures included; nothing is written to standard error, and without\n"
    "--remember nothing to any file.\n"
    "\n"
    "Options:\n"
    "  --help       print this text and exit\n"
    "  --version    print the version and the build's settings and exit\n"
    "  --json       sign in, printing one JSON object per line instead, for programs\n"
    "  --remember   sign in and keep the session: a later --remember run renews it\n"
    "               with no browser and no code; it keeps the refresh token, a\n"
    "               credential for the account's Xbox Live access, in\n"
    "               $XDG_STATE_HOME/kr-signin/session (else\n"
    "               $HOME/.local/state/kr-signin/session), mode 0600\n"
    "  --forget     remove the stored session, with no exchange\n"
    "\n"
    "Exit status:\n"
    "  0  signed in: the game services answered 200 and all output was written\n"
    "     (with --remember: and the session was kept); --forget: removed or none\n"
    "  1  anything else; the lines printed say what went wrong\n"
    "\n"
    "Environment:\n"
    "  HTTPS_PROXY, https_proxy  proxy for every exchange (the upper-case name wins)\n"
    "  NO_PROXY, no_proxy        hosts reached without the proxy\n"
    "  SSL_CERT_FILE             file of trusted root certificates, instead of the\n"
    "                            system's bundle\n"
    "  SSL_CERT_DIR              directories of trusted root certificates\n"
    "                            (colon-separated), instead of the system's\n"
    "  XDG_STATE_HOME, HOME      where --remember and --forget keep the session\n"
    "\n"
    "See kr-signin(1) for every line it prints.\n";

int finished_printing() { return kr::console_failed() ? kExitFailed : kExitSignedIn; }

int print_help() {
  kr::print_formatted(kHelpText);
  return finished_printing();
}

int print_version(const kr::Settings& settings) {
  std::string client_id = settings.client_id;
  if (settings.client_id_is_placeholder)
    client_id += " (placeholder: the identity platform refuses it)";
  kr::print_formatted(
      "kr-signin %s\n"
      "identity host: %s\n"
      "user-authentication host: %s\n"
      "XSTS host: %s\n"
      "game host: %s\n"
      "client identifier: %s\n",
      {settings.version, settings.identity_host, settings.user_auth_host, settings.xsts_host,
       settings.game_host, client_id});
  return finished_printing();
}

int forget() {
  const bool forgotten = kr::forget_stored_session(kr::Reporter(kr::OutputMode::kText));
  return forgotten ? finished_printing() : kExitFailed;
}

enum class Memory { kNone, kRemember };

int run(kr::Settings settings, kr::OutputMode output, Memory memory = Memory::kNone) {
  kr::Reporter reporter(output);
  // Only a run asked to remember looks for a session; nowhere to keep one
  // ends it before any exchange.
  std::optional<kr::SessionKeeping> keeping;
  if (memory == Memory::kRemember) {
    std::optional<kr::SessionPaths> paths = kr::session_location(reporter);
    if (!paths) return kExitFailed;
    keeping.emplace(kr::SessionKeeping{std::move(*paths)});
  }
  kr::Authentication auth;
  // One client, one connection pool, released on return.
  kr::Exchange exchange(std::move(settings), reporter);
  const bool authorized = keeping ? kr::remembered_device_auth(auth, exchange, *keeping)
                                  : kr::device_auth(auth, exchange);
  const bool signed_in =
      authorized && kr::xbox_tokens(auth, exchange) && kr::game_login(auth, exchange);
  // Exit 0 means everything asked was done: the session kept too.
  const bool kept = !keeping || keeping->kept_as_asked;
  // A login answer that never reached standard output is no sign-in for the caller.
  return signed_in && kept && !kr::console_failed() ? kExitSignedIn : kExitFailed;
}

int run_mode(Mode mode) {
  switch (mode) {
    case Mode::kHelp:
      return print_help();
    case Mode::kVersion:
      return print_version(build_settings());
    case Mode::kSignIn:
      return run(build_settings(), kr::OutputMode::kText);
    case Mode::kJson:
      return run(build_settings(), kr::OutputMode::kJson);
    case Mode::kRemember:
      return run(build_settings(), kr::OutputMode::kText, Memory::kRemember);
    case Mode::kRememberJson:
      return run(build_settings(), kr::OutputMode::kJson, Memory::kRemember);
    case Mode::kForget:
      return forget();
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  kr::limit_process();
  if (!kr::open_standard_descriptors()) return kExitFailed;
  const Mode mode = mode_of(std::span<char* const>(argv, argc));
  // Memory can run out anywhere; an exchange says so on its own line.
  try {
    return run_mode(mode);
  } catch (const kr::OutOfMemoryShown&) {
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    kr::print_out_of_memory(mode == Mode::kJson || mode == Mode::kRememberJson);
    return kExitFailed;
  }
}
