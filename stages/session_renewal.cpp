#include "stages/session_renewal.hpp"

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "json/json_reader.hpp"
#include "refusal/refusal.hpp"
#include "stages/poll_rules.hpp"
#include "stages/scope.hpp"
#include "stages/stages.hpp"
#include "text/control_chars.hpp"

namespace kr {
namespace {

constexpr const char* kRefreshGrant = "refresh_token";
constexpr std::string_view kBusy = "temporarily_unavailable";
constexpr std::string_view kNoLocation = "neither XDG_STATE_HOME nor HOME is an absolute path";
constexpr const char* kAccountVariable = "KR_SIGNIN_ACCOUNT";
constexpr std::string_view kInvalidAccount =
    "KR_SIGNIN_ACCOUNT is not an account name: it takes 1 to 64 of A-Z a-z 0-9 . _ -, "
    "beginning with a letter or digit";
constexpr std::string_view kNoRefreshToken = "the identity platform's answer had no refresh token";
constexpr std::string_view kHiddenToken = "[refresh token]";

// The token endpoint's texts are quoted; one that echoes the token back must
// not get it printed.
std::string without_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + kHiddenToken.size())) {
    text.replace(at, token.size(), kHiddenToken);
  }
  return text;
}

void report(const Exchange& exchange, SessionAction action, const std::string& path,
            std::string reason = "") {
  exchange.reporter().report(SessionEvent{action, path, std::move(reason)});
}

// What a person runs once to store this account's session again.
std::string person_sign_in(const SessionPaths& paths) {
  const std::string command = "kr-signin --remember";
  if (paths.account.empty()) return command;
  return std::string(kAccountVariable) + "=" + paths.account + " " + command;
}

// A session --renew cannot use, or that --status finds so: said with who must act.
void needs_person(const Reporter& reporter, SessionAction action, const SessionPaths& paths,
                  std::string reason = "") {
  reporter.report(SessionEvent{.action = action,
                               .path = paths.file,
                               .reason = std::move(reason),
                               .sign_in = person_sign_in(paths)});
}

// Nothing stored, or a file this build ignores: for --renew and --status.
void nothing_usable(const Reporter& reporter, SessionRead& read, const SessionPaths& paths) {
  if (read.kind == SessionRead::Kind::kAbsent) {
    needs_person(reporter, SessionAction::kNone, paths);
  } else {
    needs_person(reporter, SessionAction::kIgnored, paths, std::move(read.reason));
  }
}

// A file not safe to read, or one that could not be read: no exchange follows.
void unreadable(const Reporter& reporter, SessionRead& read, const SessionPaths& paths) {
  const SessionAction action = read.kind == SessionRead::Kind::kUnsafe ? SessionAction::kRefused
                                                                       : SessionAction::kReadFailed;
  reporter.report(SessionEvent{action, paths.file, std::move(read.reason)});
}

void not_kept(const Exchange& exchange, SessionKeeping& keeping, SessionAction action,
              const std::string& path, std::string cause) {
  report(exchange, action, path, std::move(cause));
  keeping.kept_as_asked = false;
}

// The caller holds the lock; token is not empty.
void save_refresh_token(const std::string& token, SessionAction done, Exchange& exchange,
                        SessionKeeping& keeping) {
  const std::string& path = keeping.paths.file;
  const Settings& settings = exchange.settings();
  const StoredSession session{kSessionVersion, settings.client_id, settings.identity_host, token,
                              rfc3339_utc(std::time(nullptr))};
  const StoreResult saved = save_session(keeping.paths, session);
  if (!saved.ok) {
    not_kept(exchange, keeping, SessionAction::kSaveFailed, path, saved.cause);
    return;
  }
  report(exchange, done, path);
}

// The lock is taken only to save, never while the person is at the browser.
bool code_sign_in(Authentication& auth, Exchange& exchange, SessionKeeping& keeping) {
  if (!device_auth(auth, exchange)) return false;
  if (auth.Access.Refresh_token.empty()) {
    not_kept(exchange, keeping, SessionAction::kNotSaved, keeping.paths.file,
             std::string(kNoRefreshToken));
    return true;
  }
  std::string cause;
  const std::optional<SessionLock> lock = SessionLock::acquire(keeping.paths, cause);
  if (!lock) {
    not_kept(exchange, keeping, SessionAction::kSaveFailed, keeping.paths.file, cause);
    return true;
  }
  save_refresh_token(auth.Access.Refresh_token, SessionAction::kSaved, exchange, keeping);
  return true;
}

enum class Renewal {
  kSignedIn,  // an access token: the run goes on
  kOver,      // the identity platform ended the session: sign in with the code
  kFailed,    // no usable answer: the session is kept as it was, the run ends
};

// One refresh grant, under the lock the caller holds.
Renewal renew(const StoredSession& stored, Authentication& auth, Exchange& exchange,
              SessionKeeping& keeping) {
  const Settings& settings = exchange.settings();
  const std::string& path = keeping.paths.file;
  const ExchangeOutcome outcome =
      exchange.form_post(kTokenRefreshExchange, {{"client_id", settings.client_id},
                                                 {"grant_type", kRefreshGrant},
                                                 {"refresh_token", stored.refresh_token},
                                                 {"scope", kScope}});
  // Without an answer the exchange has said why.
  if (!outcome.has_answer()) {
    report(exchange, SessionAction::kKept, path);
    return Renewal::kFailed;
  }
  authenticationResp answer;
  decode_lenient(outcome.body, answer);
  PollDecision decision = judge_token_answer(answer, outcome.status, outcome.status_text);
  for (ErrorEvent& line : decision.lines)
    line.text = without_token(line.text, stored.refresh_token);
  const std::string why =
      without_token(oauth_error_text(answer.Error, answer.Error_description), stored.refresh_token);
  if (decision.verdict == PollVerdict::kSignedIn) {
    report(exchange, SessionAction::kUsed, path);
    exchange.reporter().report(AuthenticatedEvent{});
    auth.Access = std::move(answer);
    // An answer without a new refresh token leaves the stored one in use.
    if (!auth.Access.Refresh_token.empty()) {
      save_refresh_token(auth.Access.Refresh_token, SessionAction::kReplaced, exchange, keeping);
    }
    return Renewal::kSignedIn;
  }
  // A passing outage never costs the person their session.
  const bool outage = outcome.status >= 500 || answer.Error.empty() || answer.Error == kBusy;
  if (outage) {
    for (const ErrorEvent& line : decision.lines) exchange.reporter().report(line);
    if (decision.lines.empty()) {
      exchange.reporter().report(ErrorEvent{Stage::kToken, why, outcome.status});
    }
    report(exchange, SessionAction::kKept, path);
    return Renewal::kFailed;
  }
  if (keeping.renew_only) {
    needs_person(exchange.reporter(), SessionAction::kDiscarded, keeping.paths, why);
    keeping.needs_person = true;
  } else {
    report(exchange, SessionAction::kDiscarded, path, why);
  }
  const RemoveResult removed = remove_session(keeping.paths);
  if (!removed.ok) not_kept(exchange, keeping, SessionAction::kRemoveFailed, path, removed.cause);
  return Renewal::kOver;
}

}  // namespace

std::optional<SessionPaths> session_location(const Reporter& reporter) {
  const char* account = std::getenv(kAccountVariable);
  const std::string_view name = account != nullptr ? account : "";
  if (!name.empty() && !is_account_name(name)) {
    reporter.report(SessionEvent{SessionAction::kInvalidAccount, "", std::string(kInvalidAccount)});
    return std::nullopt;
  }
  std::optional<SessionPaths> paths =
      locate_session(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), name);
  if (!paths)
    reporter.report(SessionEvent{SessionAction::kNoLocation, "", std::string(kNoLocation)});
  return paths;
}

bool remembered_device_auth(Authentication& auth, Exchange& exchange, SessionKeeping& keeping) {
  const Settings& settings = exchange.settings();
  const SessionPaths& paths = keeping.paths;
  SessionRead read = read_session(paths, settings.client_id, settings.identity_host);
  std::optional<SessionLock> lock;
  if (read.kind == SessionRead::Kind::kUsable) {
    std::string cause;
    std::optional<SessionLock> acquired = SessionLock::acquire(paths, cause);
    if (!acquired) {
      report(exchange, SessionAction::kLockFailed, paths.lock, cause);
      return false;
    }
    lock.emplace(std::move(*acquired));
    // Another run may have renewed it while this one waited for the lock.
    read = read_session(paths, settings.client_id, settings.identity_host);
  }
  switch (read.kind) {
    case SessionRead::Kind::kUsable:
      switch (renew(read.session, auth, exchange, keeping)) {
        case Renewal::kSignedIn:
          return true;
        case Renewal::kFailed:
          return false;
        case Renewal::kOver:
          if (keeping.renew_only) return false;
          break;
      }
      break;
    case SessionRead::Kind::kAbsent:
    case SessionRead::Kind::kIgnored:
      // An ignored file is left as it is: only a sign-in with the code replaces it.
      if (keeping.renew_only) {
        nothing_usable(exchange.reporter(), read, paths);
        keeping.needs_person = true;
        return false;
      }
      if (read.kind == SessionRead::Kind::kIgnored)
        report(exchange, SessionAction::kIgnored, paths.file, read.reason);
      break;
    case SessionRead::Kind::kUnsafe:
    case SessionRead::Kind::kFailed:
      unreadable(exchange.reporter(), read, paths);
      return false;
  }
  lock.reset();
  return code_sign_in(auth, exchange, keeping);
}

SessionStatus report_session_status(const Reporter& reporter, const Settings& settings) {
  const std::optional<SessionPaths> paths = session_location(reporter);
  if (!paths) return SessionStatus::kUnusable;
  SessionRead read = read_session(*paths, settings.client_id, settings.identity_host);
  switch (read.kind) {
    case SessionRead::Kind::kUsable:
      // The file's own text: a terminal must not take it for controls.
      reporter.report(SessionEvent{.action = SessionAction::kStored,
                                   .path = paths->file,
                                   .saved_at = blank_controls(read.session.saved_at)});
      return SessionStatus::kStored;
    case SessionRead::Kind::kAbsent:
    case SessionRead::Kind::kIgnored:
      nothing_usable(reporter, read, *paths);
      return SessionStatus::kNeedsPerson;
    case SessionRead::Kind::kUnsafe:
    case SessionRead::Kind::kFailed:
      unreadable(reporter, read, *paths);
      break;
  }
  return SessionStatus::kUnusable;
}

bool forget_stored_session(const Reporter& reporter) {
  const std::optional<SessionPaths> paths = session_location(reporter);
  if (!paths) return false;
  const RemoveResult result = forget_session(*paths);
  if (!result.ok) {
    reporter.report(SessionEvent{SessionAction::kRemoveFailed, paths->file, result.cause});
    return false;
  }
  reporter.report(SessionEvent{
      result.removed ? SessionAction::kForgotten : SessionAction::kNothingStored, paths->file});
  return true;
}

}  // namespace kr
