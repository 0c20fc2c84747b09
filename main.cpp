// Program entry: the options (argv), the run's Settings, the sign-in run and
// the exit status.
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/exchange.hpp"
#include "http/curl_http_client.hpp"
#include "keeping/kept_sign_in.hpp"
#include "keeping/session_renewal.hpp"
#include "process_limits.hpp"
#include "records/token_records.hpp"
#include "report/console.hpp"
#include "report/events.hpp"
#include "report/exit_status.hpp"
#include "report/reserved_line.hpp"
#include "settings.hpp"
#include "settings/run_settings.hpp"
#include "settings/session_environment.hpp"
#include "stages/stages.hpp"

namespace {

using kr::kExitFailed;
using kr::kExitNeedsPerson;
using kr::kExitSignedIn;

enum class Action { kSignIn, kRemember, kRenew, kStatus, kForget, kHelp, kVersion };

struct Mode {
  Action action = Action::kSignIn;
  kr::OutputMode output = kr::OutputMode::kText;
};
constexpr kr::OutputMode kJson = kr::OutputMode::kJson;

// Every argument list the tool takes, in --help's order. Any other list is
// ignored and the sign-in runs, as callers of the argument-less tool expect.
struct ArgumentList {
  std::string_view first;
  std::string_view second;  // empty for a list of one
  Mode mode;
  // --help's words; a list with none is told with the one above it.
  std::string_view help;
};

// The shell completions are made from this table too (cmake/package.cmake reads
// the two words at the start of each row), so a row starts on a line of its own.
// clang-format off
constexpr ArgumentList kArgumentLists[] = {
    {"--help", "", {Action::kHelp}, "print this text and exit"},
    {"--version", "", {Action::kVersion}, "print the version and the build's settings and exit"},
    {"--json", "", {Action::kSignIn, kJson},
     "sign in, printing one JSON object per line instead, for programs"},
    {"--remember", "", {Action::kRemember},
     "sign in and keep the session: a later --remember run renews it\n"
     "with no browser and no code; it keeps the refresh token, a\n"
     "credential for the account's Xbox Live access, in\n"
     "$XDG_STATE_HOME/kr-signin/session (else\n"
     "$HOME/.local/state/kr-signin/session), mode 0600"},
    {"--json", "--remember", {Action::kRemember, kJson}, "--remember, printing JSON objects"},
    {"--remember", "--json", {Action::kRemember, kJson}, ""},
    {"--renew", "", {Action::kRenew},
     "sign in with the stored session only, never with a code, for\n"
     "unattended runs: with none stored, or one that is ignored or\n"
     "that the identity platform ended, say so and exit 3"},
    {"--json", "--renew", {Action::kRenew, kJson}, "--renew, printing JSON objects"},
    {"--renew", "--json", {Action::kRenew, kJson}, ""},
    {"--status", "", {Action::kStatus},
     "say whether a session is stored, and when it was saved; no\n"
     "exchange, nothing written"},
    {"--json", "--status", {Action::kStatus, kJson}, "--status, printing a JSON object"},
    {"--status", "--json", {Action::kStatus, kJson}, ""},
    {"--forget", "", {Action::kForget}, "remove the stored session, with no exchange"},
};
// clang-format on

std::string words_of(const ArgumentList& list) {
  std::string words(list.first);
  // Appended piece by piece: GCC 12 at -O3 takes `" " + std::string(...)` for an
  // overlapping copy (-Wrestrict), which -Werror turns into a failed build.
  if (!list.second.empty()) {
    words += ' ';
    words += list.second;
  }
  return words;
}

Mode mode_of(std::span<char* const> args) {
  for (const ArgumentList& list : kArgumentLists) {
    const size_t words = list.second.empty() ? 1 : 2;
    if (args.size() == words + 1 && list.first == args[1] &&
        (words == 1 || list.second == args[2])) {
      return list.mode;
    }
  }
  return Mode{};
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

constexpr std::string_view kHelpIntro =
    "Signs a person in to the Korrimar game services. It asks the identity platform\n"
    "for a device code and prints where to enter it in a web browser, waits until the\n"
    "person has signed in there, gets the Xbox Live tokens, logs in to the game\n"
    "services and prints their answer on a line beginning \"KR Auth Response: \".\n"
    "\n"
    "It takes no other arguments: an option counts only as the whole argument list,\n"
    "one of those above (--json goes before or after --remember, --renew or\n"
    "--status), and any other argument list is ignored and the sign-in runs.\n"
    "Everything goes to standard output, failures included; nothing is written to\n"
    "standard error, and without --remember or --renew nothing to any file.\n"
    "\n"
    "Options:\n";

constexpr std::string_view kHelpEnd =
    "\n"
    "Exit status:\n"
    "  0  signed in: the game services answered 200 and all output was written\n"
    "     (with --remember or --renew: and the session was kept); --forget:\n"
    "     removed or none; --status: a session is stored\n"
    "  1  anything else; the lines printed say what went wrong; with --renew,\n"
    "     try again later (an outage, a throttle, a time-of-day restriction)\n"
    "  3  --renew, --status: a person must sign in once with --remember (no\n"
    "     session stored, a file that is ignored, or one the identity platform\n"
    "     ended); --renew: or Xbox Live refused the account until its holder\n"
    "     acts as the line before says (no Xbox profile, terms, age, family,\n"
    "     billing, parental settings ...): the session is kept\n"
    "  128+n  --remember, --renew: ended by signal n (SIGINT, SIGTERM, SIGHUP)\n"
    "     that came while the session was at stake, once it was saved\n"
    "\n"
    "Environment:\n"
    "  HTTPS_PROXY, https_proxy  proxy for every exchange (the upper-case name wins)\n"
    "  NO_PROXY, no_proxy        hosts reached without the proxy\n"
    "  SSL_CERT_FILE             file of trusted root certificates, instead of the\n"
    "                            system's bundle\n"
    "  SSL_CERT_DIR              directories of trusted root certificates\n"
    "                            (colon-separated), instead of the system's\n"
    "  XDG_STATE_HOME, HOME      where --remember, --renew, --status and --forget\n"
    "                            keep the session\n"
    "  KR_SIGNIN_ACCOUNT         for those four: the account whose session it is,\n"
    "                            kept in .../kr-signin/accounts/<name>/session;\n"
    "                            1 to 64 of A-Z a-z 0-9 . _ -, beginning with a\n"
    "                            letter or digit\n"
    "\n"
    "See kr-signin(1) for every line it prints.\n";

// The usage line and the options, from the table of argument lists.
std::string help_text() {
  constexpr std::string_view kUsage = "Usage: kr-signin [";
  constexpr size_t kWidth = 80;
  constexpr size_t kColumn = 15;
  std::string text(kUsage);
  size_t line_start = 0;
  bool first = true;
  for (const ArgumentList& list : kArgumentLists) {
    const std::string words = words_of(list);
    const std::string_view separator = first ? "" : " | ";
    if (text.size() - line_start + separator.size() + words.size() + 2 > kWidth) {
      text += " |\n" + std::string(kUsage.size(), ' ');
      line_start = text.size() - kUsage.size();
    } else {
      text += separator;
    }
    text += words;
    first = false;
  }
  text += "]\n\n";
  text += kHelpIntro;
  for (size_t i = 0; i < std::size(kArgumentLists); ++i) {
    const ArgumentList& list = kArgumentLists[i];
    if (list.help.empty()) continue;
    std::string words = "  " + words_of(list);
    // A list told with the one above it shares its entry.
    if (i + 1 < std::size(kArgumentLists) && kArgumentLists[i + 1].help.empty()) {
      words += ", " + words_of(kArgumentLists[i + 1]);
    }
    text += words;
    if (words.size() + 1 > kColumn) {
      text += "\n" + std::string(kColumn, ' ');
    } else {
      text += std::string(kColumn - words.size(), ' ');
    }
    for (const char c : list.help) {
      text += c;
      if (c == '\n') text += std::string(kColumn, ' ');
    }
    text += '\n';
  }
  text += kHelpEnd;
  return text;
}

int finished_printing() { return kr::console_failed() ? kExitFailed : kExitSignedIn; }

int print_help() {
  kr::print_formatted("%s", {help_text()});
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
      "client identifier: %s\n"
      "resend guard: %s\n",
      {settings.version, settings.identity_host, settings.user_auth_host, settings.xsts_host,
       settings.game_host, client_id,
       kr::resend_guard_bound()
           ? "TLS tap bound"
           : "TLS tap not bound; each request goes once, on a fresh HTTP/1.1 connection"});
  return finished_printing();
}

// What says where the session lives, read once for the run.
kr::SessionEnvironment session_environment() {
  const auto value = [](const char* name) {
    const char* set = std::getenv(name);
    return std::string(set != nullptr ? set : "");
  };
  return kr::SessionEnvironment{.account = value("KR_SIGNIN_ACCOUNT"),
                                .state_home = value("XDG_STATE_HOME"),
                                .home = value("HOME")};
}

int forget(const kr::SessionEnvironment& environment) {
  const bool forgotten =
      kr::forget_stored_session(kr::Reporter(kr::OutputMode::kText), environment);
  return forgotten ? finished_printing() : kExitFailed;
}

int status(const kr::Settings& settings, const kr::SessionEnvironment& environment,
           kr::OutputMode output) {
  kr::Reporter reporter(output);
  switch (kr::report_session_status(reporter, settings, environment)) {
    case kr::SessionStatus::kStored:
      return finished_printing();
    case kr::SessionStatus::kNeedsPerson:
      return kExitNeedsPerson;
    case kr::SessionStatus::kUnusable:
      break;
  }
  return kExitFailed;
}

// The plain run: each stage goes on from what the one before made.
bool sign_in(kr::Exchange& exchange) {
  kr::SteadyClock clock;
  const std::optional<kr::TokenAnswer> access = kr::device_auth(exchange, clock);
  if (!access) return false;
  const std::optional<kr::XboxTokens> tokens = kr::xbox_tokens(exchange, *access);
  return tokens && kr::game_login(exchange, *tokens);
}

// kRenew: the stored session or nothing, never a device code.
enum class Memory { kNone, kRemember, kRenew };

int run(kr::Settings settings, kr::OutputMode output, Memory memory = Memory::kNone,
        const kr::SessionEnvironment& environment = {}) {
  kr::Reporter reporter(output);
  // Only a run asked to remember or renew looks for a session; nowhere to
  // keep one ends it before any exchange.
  std::optional<kr::SessionKeeping> keeping;
  if (memory != Memory::kNone) {
    std::optional<kr::SessionPaths> paths = kr::session_location(environment, reporter);
    if (!paths) return kExitFailed;
    keeping.emplace(
        kr::SessionKeeping{.paths = std::move(*paths), .renew_only = memory == Memory::kRenew});
  }
  // One client, one connection pool, released on return.
  kr::CurlHttpClient client(settings.user_agent, kr::client_environment(std::getenv));
  kr::Exchange exchange(std::move(settings), reporter, client);
  const bool signed_in = keeping ? kr::remembered_sign_in(exchange, *keeping) : sign_in(exchange);
  if (keeping && keeping->needs_person) return kExitNeedsPerson;
  // Exit 0 means everything asked was done: the session kept too.
  const bool kept = !keeping || keeping->kept_as_asked;
  // An unattended run that Xbox Live refused until the holder acts: the
  // session is still good, but trying again later will not help.
  if (!signed_in && kept && keeping && keeping->renew_only && exchange.refused_for_holder()) {
    return kExitNeedsPerson;
  }
  // A login answer that never reached standard output is no sign-in for the caller.
  return signed_in && kept && !kr::console_failed() ? kExitSignedIn : kExitFailed;
}

int run_mode(Mode mode) {
  switch (mode.action) {
    case Action::kHelp:
      return print_help();
    case Action::kVersion:
      return print_version(build_settings());
    case Action::kSignIn:
      return run(build_settings(), mode.output);
    case Action::kRemember:
      return run(build_settings(), mode.output, Memory::kRemember, session_environment());
    case Action::kRenew:
      return run(build_settings(), mode.output, Memory::kRenew, session_environment());
    case Action::kStatus:
      return status(build_settings(), session_environment(), mode.output);
    case Action::kForget:
      return forget(session_environment());
  }
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  kr::limit_process();
  kr::end_on_signals_as_first_process();
  if (!kr::open_standard_descriptors()) return kExitFailed;
  const Mode mode = mode_of(std::span<char* const>(argv, argc));
  // Memory can run out anywhere; an exchange says so on its own line. The
  // run's own line is made while there is memory, inside the try: memory
  // short even for that ends the run with status 1, not with a terminate.
  std::optional<kr::ReservedLine> out_of_memory;
  try {
    out_of_memory.emplace(kr::out_of_memory_line(mode.output));
    return run_mode(mode);
  } catch (const kr::OutOfMemoryShown&) {
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    if (out_of_memory) out_of_memory->print();
    return kExitFailed;
  }
}
