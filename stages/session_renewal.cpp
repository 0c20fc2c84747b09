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

namespace kr {
namespace {

constexpr const char* kRefreshGrant = "refresh_token";
constexpr std::string_view kBusy = "temporarily_unavailable";
constexpr std::string_view kNoLocation = "neither XDG_STATE_HOME nor HOME is an absolute path";
constexpr std::string_view kNoRefreshToken = "the identity platform's answer had no refresh token";
void report(const Exchange& exchange, SessionAction action, const std::string& path,
            std::string reason = "") {
  exchange.reporter().report(SessionEvent{action, path, std::move(reason)});
}

// Clears the flag without failing the sign-in: callers carry on with the result they already had.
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
  // The client id and identity host go in beside the token because read_session is given the same
  // two values when a later run looks for a session.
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
  // The access token is already in auth, so a missing refresh token costs only the kept session,
  // and the answer is still true.
  if (auth.Access.Refresh_token.empty()) {
    not_kept(exchange, keeping, SessionAction::kNotSaved, keeping.paths.file,
             std::string(kNoRefreshToken));
    return true;
  }
  std::string cause;
  // Held until this function returns, so it covers the whole save below.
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
  exchange.reporter().hide(stored.refresh_token, Secret::kRefreshToken);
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
  const PollDecision decision = judge_token_answer(answer, outcome.status, outcome.status_text);
  const std::string why = oauth_error_text(answer.Error, answer.Error_description);
  if (decision.verdict == PollVerdict::kSignedIn) {
    report(exchange, SessionAction::kUsed, path);
    exchange.reporter().report(AuthenticatedEvent{});
    hide_tokens(exchange.reporter(), answer);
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
  report(exchange, SessionAction::kDiscarded, path, why);
  const RemoveResult removed = remove_session(keeping.paths);
  if (!removed.ok) not_kept(exchange, keeping, SessionAction::kRemoveFailed, path, removed.cause);
  return Renewal::kOver;
}

}  // namespace

std::optional<SessionPaths> session_location(const Reporter& reporter) {
  std::optional<SessionPaths> paths =
      locate_session(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (!paths)
    reporter.report(SessionEvent{SessionAction::kNoLocation, "", std::string(kNoLocation)});
  return paths;
}

bool remembered_device_auth(Authentication& auth, Exchange& exchange, SessionKeeping& keeping) {
  const Settings& settings = exchange.settings();
  const SessionPaths& paths = keeping.paths;
  // This first read is made without the lock and only decides whether one is needed; its session
  // is never sent.
  SessionRead read = read_session(paths, settings.client_id, settings.identity_host);
  std::optional<SessionLock> lock;
  if (read.kind == SessionRead::Kind::kUsable) {
    std::string cause;
    std::optional<SessionLock> acquired = SessionLock::acquire(paths, cause);
    // Without the lock the run ends instead of renewing, as another run could be using and
    // replacing the same refresh token.
    if (!acquired) {
      report(exchange, SessionAction::kLockFailed, paths.lock, cause);
      return false;
    }
    lock.emplace(std::move(*acquired));
    // Another run may have renewed it while this one waited for the lock.
    read = read_session(paths, settings.client_id, settings.identity_host);
  }
  // After the lock was taken this judges the second read, so every kind is possible here. If
  // another run removed the session meanwhile, the kind is now kAbsent and the code sign-in
  // follows.
  switch (read.kind) {
    case SessionRead::Kind::kUsable:
      switch (renew(read.session, auth, exchange, keeping)) {
        case Renewal::kSignedIn:
          return true;
        case Renewal::kFailed:
          return false;
        case Renewal::kOver:
          break;
      }
      break;
    case SessionRead::Kind::kAbsent:
      break;
    case SessionRead::Kind::kIgnored:
      report(exchange, SessionAction::kIgnored, paths.file, read.reason);
      break;
    // This kind and kFailed end the run instead of going on to the code sign-in, whose save would
    // go to the same paths.
    case SessionRead::Kind::kUnsafe:
      report(exchange, SessionAction::kRefused, paths.file, read.reason);
      return false;
    case SessionRead::Kind::kFailed:
      report(exchange, SessionAction::kReadFailed, paths.file, read.reason);
      return false;
  }
  // code_sign_in acquires the lock itself and first waits for the person, so a lock kept from a
  // failed renewal must be released before the call. On an empty optional this does nothing.
  lock.reset();
  return code_sign_in(auth, exchange, keeping);
}

bool forget_stored_session(const Reporter& reporter) {
  const std::optional<SessionPaths> paths = session_location(reporter);
  if (!paths) return false;
  const RemoveResult result = forget_session(*paths);
  if (!result.ok) {
    reporter.report(SessionEvent{SessionAction::kRemoveFailed, paths->file, result.cause});
    return false;
  }
  // Having found nothing to remove is a success too; only the reported action differs.
  reporter.report(SessionEvent{
      result.removed ? SessionAction::kForgotten : SessionAction::kNothingStored, paths->file});
  return true;
}

}  // namespace kr
