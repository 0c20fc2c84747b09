#include "keeping/session_renewal.hpp"

#include <ctime>
#include <string_view>
#include <utility>

#include "clock/clock.hpp"
#include "json/json_reader.hpp"
#include "keeping/kept_sign_in.hpp"
#include "refusal/refusal.hpp"
#include "session/lock_wait.hpp"
#include "session/xbox_tokens_file.hpp"
#include "signals/signal_hold.hpp"
#include "stages/poll_rules.hpp"
#include "stages/scope.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

constexpr const char* kRefreshGrant = "refresh_token";
constexpr std::string_view kBusy = "temporarily_unavailable";
constexpr std::string_view kSlowDown = "slow_down";
constexpr long kTooManyRequests = 429;
constexpr std::string_view kNoLocation = "neither XDG_STATE_HOME nor HOME is an absolute path";
constexpr const char* kAccountVariable = "KR_SIGNIN_ACCOUNT";
constexpr std::string_view kInvalidAccount =
    "KR_SIGNIN_ACCOUNT is not an account name: it takes 1 to 64 of A-Z a-z 0-9 . _ -, "
    "beginning with a letter or digit";
constexpr std::string_view kNoRefreshToken = "the identity platform's answer had no refresh token";
// Added to the line of a save that failed after the stored token was spent.
constexpr std::string_view kTokenReplaced =
    "; the identity platform has replaced the stored token, so the next run will need a code";
constexpr std::string_view kGoneMeanwhile = "it was removed or replaced while the renewal ran";

void report(const Reporter& reporter, SessionAction action, const std::string& path,
            std::string reason = "") {
  reporter.report(SessionEvent{action, path, std::move(reason)});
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
  if (read.kind == SessionRead::Kind::kUnsafe) {
    reporter.report(SessionEvent{.action = SessionAction::kRefused,
                                 .path = paths.file,
                                 .reason = std::move(read.reason),
                                 .advice = std::move(read.advice)});
    return;
  }
  reporter.report(SessionEvent{SessionAction::kReadFailed, paths.file, std::move(read.reason)});
}

// Gives up a wait for the lock once a held signal's bound has come.
using LockGiveUp = std::function<std::optional<MonoTime>(std::string& cause)>;

// Waits for another run's lock on the machine's clock, saying so after a
// second.
LockWaiter lock_waiter(const Reporter& reporter, LockGiveUp give_up = {}) {
  return [&reporter, give_up = std::move(give_up)](SessionLock& lock, std::string& cause) {
    SteadyClock clock;
    return wait_for_lock(
        lock, clock, kSessionLockPatience,
        [&] {
          reporter.report(SessionEvent{SessionAction::kWaiting, lock.path()});
        },
        cause, give_up);
  };
}

// The lock file opened (its directory made when missing) and locked.
std::optional<SessionLock> take_lock(const SessionPaths& paths, const Reporter& reporter,
                                     std::string& cause, LockGiveUp give_up = {}) {
  std::optional<SessionLock> lock = SessionLock::open(paths, cause);
  if (lock && !lock_waiter(reporter, std::move(give_up))(*lock, cause)) lock.reset();
  return lock;
}

// The event saying the session was not kept as the run asked; the run's exit
// status says so too. The caller reports it when it is due, often after the
// sign-in's own lines.
SessionEvent not_kept_as_asked(SessionKeeping& keeping, SessionAction action, std::string cause) {
  keeping.kept_as_asked = false;
  return SessionEvent{action, keeping.paths.file, std::move(cause)};
}

// The termination signals held over one grant and the save of its answer,
// from the moment the grant goes; the line saying so comes as soon as one
// does, while the answer is awaited. Once one came, the exchange ends within
// kHoldBound of it.
class SessionWindow final : public WaitPolicy {
 public:
  SessionWindow(const Reporter& reporter, const std::string& path)
      : hold_(
            [&reporter, path](int signal) {
              report(reporter, SessionAction::kStopping, path,
                     std::string(signal_name(signal)) + " received");
            },
            SignalHold::Stake::kWhenSent) {}
  SessionWindow(const SessionWindow&) = delete;
  SessionWindow& operator=(const SessionWindow&) = delete;
  // The hold ends after this: a signal held meanwhile ends the run there.
  ~SessionWindow() override = default;

  // The exchanges it guards wait by it.
  void while_waiting() override { hold_.notice(); }
  void sending() override { hold_.at_stake(); }
  std::optional<Cutoff> cutoff() override {
    const std::optional<SteadyTime> by = hold_.must_end_by();
    if (!by) return std::nullopt;
    return Cutoff{*by, "no whole answer within " + std::to_string(kHoldBound.count()) + " s of " +
                           std::string(signal_name(hold_.held()))};
  }

  // The line for a signal that came while nothing was on the wire (a slow
  // save), before what follows is reported.
  void notice() { hold_.notice(); }
  // A signal that ends the run leaves no temporary of the save behind.
  void remove_on_signal_end(const PreparedSave& prepared) {
    hold_.remove_on_signal_end(prepared.dir_fd(), prepared.temp_name());
  }
  // Once a signal came, when what is held must have ended.
  std::optional<MonoTime> must_end_by() { return hold_.must_end_by(); }
  std::string lock_given_up(const std::string& lock) const {
    return "could not lock " + lock + ": another kr-signin run still held it " +
           std::to_string(kHoldBound.count()) + " s after " +
           std::string(signal_name(hold_.held()));
  }

 private:
  SignalHold hold_;
};

// Saves before anything about the sign-in is printed, so that a run killed
// on the way out (a closed pipe at SIGPIPE's default) has kept the session.
// Returns the event to report once the sign-in is. The caller holds the lock;
// token is not empty. rotated: the stored token is spent if this fails.
// prepared: the save made ready before the grant, else one is made now.
SessionEvent save_refresh_token(const std::string& token, SessionAction done, bool rotated,
                                const Settings& settings, SessionKeeping& keeping,
                                PreparedSave* prepared = nullptr) {
  const std::string& path = keeping.paths.file;
  const StoredSession session{kSessionVersion,
                              settings.client_id,
                              settings.identity_host,
                              token,
                              rfc3339_utc(std::time(nullptr)),
                              keeping.session_id};
  const StoreResult saved =
      prepared ? prepared->save(session) : save_session(keeping.paths, session);
  if (saved.ok()) return SessionEvent{done, path};
  // The new token is in place: the next run uses it, whatever this one says.
  if (saved.kind == StoreResult::Kind::kNotFlushed) {
    return not_kept_as_asked(keeping, SessionAction::kNotFlushed, saved.cause);
  }
  const SessionAction action = saved.kind == StoreResult::Kind::kTooLarge
                                   ? SessionAction::kNotSaved
                                   : SessionAction::kSaveFailed;
  return not_kept_as_asked(keeping, action,
                           saved.cause + std::string(rotated ? kTokenReplaced : ""));
}

// A code sign-in's poll: signals held while a poll is out; the lock is taken
// only to save, never while the person is at the browser.
class KeepingPoll final : public TokenKeeper {
 public:
  KeepingPoll(Exchange& exchange, SessionKeeping& keeping)
      : exchange_(exchange), keeping_(keeping) {}

  WaitPolicy* poll_sent() override {
    return &window_.emplace(exchange_.reporter(), keeping_.paths.file);
  }
  void poll_answered() override { window_.reset(); }
  void signed_in(const TokenAnswer& answer) override {
    const SessionEvent kept = keep(answer.refresh_token);
    window_->notice();
    exchange_.reporter().report(AuthenticatedEvent{});
    exchange_.reporter().report(kept);
    window_.reset();
  }

 private:
  SessionEvent keep(const std::string& token) {
    if (token.empty()) {
      return not_kept_as_asked(keeping_, SessionAction::kNotSaved, std::string(kNoRefreshToken));
    }
    std::string cause;
    // Inside the window: a signal's bound ends the wait too.
    const std::optional<SessionLock> lock =
        take_lock(keeping_.paths, exchange_.reporter(), cause,
                  [this](std::string& why) -> std::optional<MonoTime> {
                    const std::optional<MonoTime> by = window_->must_end_by();
                    if (by) why = window_->lock_given_up(keeping_.paths.lock);
                    return by;
                  });
    if (!lock) return not_kept_as_asked(keeping_, SessionAction::kSaveFailed, cause);
    // A new session: tokens kept for an earlier one are not its.
    keeping_.session_id = new_session_id();
    return save_refresh_token(token, SessionAction::kSaved, false, exchange_.settings(), keeping_);
  }

  Exchange& exchange_;
  SessionKeeping& keeping_;
  std::optional<SessionWindow> window_;
};

std::optional<TokenAnswer> code_sign_in(Exchange& exchange, SessionKeeping& keeping) {
  KeepingPoll keeper(exchange, keeping);
  SteadyClock steady;
  return device_auth(exchange, keeping.clock ? *keeping.clock : steady, &keeper);
}

struct Renewal {
  enum class Kind {
    kSignedIn,  // an access token: the run goes on
    kOver,      // the identity platform ended the session: sign in with the code
    kFailed,    // no usable answer: the session is kept as it was, the run ends
  };
  Kind kind = Kind::kFailed;
  TokenAnswer access{};  // when kind is kSignedIn
};

// One refresh grant, under the lock the caller holds.
Renewal renew(const SessionRead& read, Exchange& exchange, SessionKeeping& keeping) {
  const StoredSession& stored = read.session;
  const Settings& settings = exchange.settings();
  Reporter& reporter = exchange.reporter();
  const std::string& path = keeping.paths.file;
  reporter.hide(stored.refresh_token, Secret::kRefreshToken);
  // A session saved before ids were kept gets one with its next token.
  keeping.session_id = stored.session_id.empty() ? new_session_id() : stored.session_id;
  // The grant spends the stored token: an answer that could not be saved
  // would lose the session. So the save is made ready first, against the
  // limits too, and needs no descriptor the grant's connection could take.
  StoredSession as_saved = stored;  // the bound counts the id it is saved with
  as_saved.session_id = keeping.session_id;
  PreparedSave prepared(keeping.paths, renewal_size_bound(as_saved));
  if (!prepared.ready().ok()) {
    report(reporter, SessionAction::kNotRenewed, path, prepared.ready().cause);
    return {Renewal::Kind::kFailed};
  }
  SessionWindow window(reporter, path);
  window.remove_on_signal_end(prepared);
  const HttpResult outcome = exchange.form_post(kTokenRefreshExchange,
                                                {{"client_id", settings.client_id},
                                                 {"grant_type", kRefreshGrant},
                                                 {"refresh_token", stored.refresh_token},
                                                 {"scope", kScope}},
                                                std::nullopt, &window);
  // Without an answer the exchange has said why.
  if (!outcome.has_answer()) {
    report(reporter, SessionAction::kKept, path);
    return {Renewal::Kind::kFailed};
  }
  TokenAnswer answer;
  decode_lenient(outcome.body, answer);
  const PollDecision decision = judge_token_answer(answer, outcome.status, outcome.status_text);
  const std::string why = oauth_error_text(answer.error, answer.error_description);
  if (decision.verdict == PollVerdict::kSignedIn) {
    hide_tokens(reporter, answer);
    // An answer without a new refresh token leaves the stored one in use.
    // Nor does one whose file went meanwhile (a --forget, an rm) bring it back.
    std::optional<SessionEvent> kept;
    if (!answer.refresh_token.empty()) {
      kept =
          prepared.still_holds(read)
              ? save_refresh_token(answer.refresh_token, SessionAction::kReplaced, true, settings,
                                   keeping, &prepared)
              : not_kept_as_asked(keeping, SessionAction::kNotSaved, std::string(kGoneMeanwhile));
    }
    window.notice();
    report(reporter, SessionAction::kUsed, path);
    if (!keeping.authenticated_reported) reporter.report(AuthenticatedEvent{});
    if (kept) reporter.report(*kept);
    return {Renewal::Kind::kSignedIn, std::move(answer)};
  }
  // A passing outage never costs the person their session, nor does a
  // throttle: a 429 says "try later" whatever error its body names.
  const bool outage = outcome.status >= 500 || outcome.status == kTooManyRequests ||
                      answer.error.empty() || answer.error == kBusy || answer.error == kSlowDown;
  if (outage) {
    for (const ErrorEvent& line : decision.lines) reporter.report(line);
    if (decision.lines.empty()) {
      reporter.report(ErrorEvent{Stage::kToken, why, outcome.status});
    }
    report(reporter, SessionAction::kKept, path);
    return {Renewal::Kind::kFailed};
  }
  if (keeping.renew_only) {
    needs_person(reporter, SessionAction::kDiscarded, keeping.paths, why);
    keeping.needs_person = true;
  } else {
    report(reporter, SessionAction::kDiscarded, path, why);
  }
  const RemoveResult removed = remove_session(keeping.paths);
  if (!removed.ok) {
    reporter.report(not_kept_as_asked(keeping, SessionAction::kRemoveFailed, removed.cause));
  }
  remove_kept_tokens(keeping.paths);  // unusable without their session; a leftover is ignored
  return {Renewal::Kind::kOver};
}

}  // namespace

std::optional<SessionPaths> session_location(const SessionEnvironment& environment,
                                             const Reporter& reporter) {
  const std::string_view name = environment.account;
  if (!name.empty() && !is_account_name(name)) {
    reporter.report(SessionEvent{SessionAction::kInvalidAccount, "", std::string(kInvalidAccount)});
    return std::nullopt;
  }
  std::optional<SessionPaths> paths =
      locate_session(environment.state_home.c_str(), environment.home.c_str(), name);
  if (!paths)
    reporter.report(SessionEvent{SessionAction::kNoLocation, "", std::string(kNoLocation)});
  return paths;
}

std::optional<ChainStart> renew_or_code_sign_in(Exchange& exchange, SessionKeeping& keeping) {
  const Settings& settings = exchange.settings();
  Reporter& reporter = exchange.reporter();
  const SessionPaths& paths = keeping.paths;
  SessionRead read = read_session(paths, settings.client_id, settings.identity_host);
  std::optional<SessionLock> lock;
  if (read.kind == SessionRead::Kind::kUsable) {
    std::string cause;
    std::optional<SessionLock> acquired = take_lock(paths, reporter, cause);
    if (!acquired) {
      report(reporter, SessionAction::kLockFailed, paths.lock, cause);
      return std::nullopt;
    }
    lock.emplace(std::move(*acquired));
    // Another run may have renewed it while this one waited for the lock.
    read = read_session(paths, settings.client_id, settings.identity_host);
  }
  switch (read.kind) {
    case SessionRead::Kind::kUsable: {
      // Valid kept tokens spare the refresh grant, and more.
      if (!keeping.chain_only) {
        std::optional<ChainStart> kept =
            sign_in_with_kept_tokens(read, reporter, settings, keeping);
        if (kept) return kept;
      }
      Renewal renewal = renew(read, exchange, keeping);
      switch (renewal.kind) {
        case Renewal::Kind::kSignedIn:
          return ChainStart{.access = std::move(renewal.access)};
        case Renewal::Kind::kFailed:
          return std::nullopt;
        case Renewal::Kind::kOver:
          if (keeping.renew_only) return std::nullopt;
          break;
      }
      break;
    }
    case SessionRead::Kind::kAbsent:
    case SessionRead::Kind::kIgnored:
      // An ignored file is left as it is: only a sign-in with the code replaces it.
      if (keeping.renew_only) {
        nothing_usable(reporter, read, paths);
        keeping.needs_person = true;
        return std::nullopt;
      }
      if (read.kind == SessionRead::Kind::kIgnored)
        report(reporter, SessionAction::kIgnored, paths.file, read.reason);
      break;
    case SessionRead::Kind::kUnsafe:
    case SessionRead::Kind::kFailed:
      unreadable(reporter, read, paths);
      return std::nullopt;
  }
  lock.reset();
  std::optional<TokenAnswer> access = code_sign_in(exchange, keeping);
  if (!access) return std::nullopt;
  return ChainStart{.access = std::move(*access)};
}

SessionStatus report_session_status(Reporter& reporter, const Settings& settings,
                                    const SessionEnvironment& environment) {
  const std::optional<SessionPaths> paths = session_location(environment, reporter);
  if (!paths) return SessionStatus::kUnusable;
  SessionRead read = read_session(*paths, settings.client_id, settings.identity_host);
  switch (read.kind) {
    case SessionRead::Kind::kUsable:
      // The file's own text may not show the token.
      reporter.hide(read.session.refresh_token, Secret::kRefreshToken);
      reporter.report(
          SessionEvent{.action = SessionAction::kStored,
                       .path = paths->file,
                       .saved_at = read.session.saved_at,
                       .kept_until = kept_tokens_until(*paths, read.session, reporter, settings)});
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

bool forget_stored_session(const Reporter& reporter, const SessionEnvironment& environment) {
  const std::optional<SessionPaths> paths = session_location(environment, reporter);
  if (!paths) return false;
  const ForgetResult result = forget_session(*paths, lock_waiter(reporter));
  switch (result.kind) {
    case ForgetResult::Kind::kRemoved:
      reporter.report(SessionEvent{SessionAction::kForgotten, paths->file});
      return true;
    case ForgetResult::Kind::kNothingStored:
      reporter.report(SessionEvent{SessionAction::kNothingStored, paths->file});
      return true;
    case ForgetResult::Kind::kRefused:
      reporter.report(
          SessionEvent{SessionAction::kRefused, paths->file, result.reason, result.advice});
      return false;
    case ForgetResult::Kind::kFailed:
      break;
  }
  reporter.report(SessionEvent{SessionAction::kRemoveFailed, paths->file, result.reason});
  return false;
}

}  // namespace kr
