#include "keeping/kept_sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "clock/clock.hpp"
#include "keeping/kept_tokens.hpp"
#include "session/lock_wait.hpp"
#include "session/xbox_tokens_file.hpp"
#include "stages/stages.hpp"

namespace kr {
namespace {

// The kept tokens only save requests: their saves wait for the lock a short
// while, silently, and leave a run that holds it longer to keep its own.
constexpr LockPatience kKeptLockPatience{.limit = std::chrono::seconds(2), .notice = std::nullopt};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::optional<SessionLock> take_lock_briefly(const SessionPaths& paths) {
  std::string cause;
  std::optional<SessionLock> lock = SessionLock::open(paths, cause);
  SteadyClock clock;
  if (lock && !wait_for_lock(*lock, clock, kKeptLockPatience, {}, cause)) lock.reset();
  return lock;
}

// Under the lock: whether the session file is still the session the tokens
// belong to (not forgotten, not replaced by a new sign-in meanwhile).
bool still_this_session(const SessionKeeping& keeping, const Settings& settings) {
  const SessionRead read = read_session(keeping.paths, settings.client_id, settings.identity_host);
  return read.kind == SessionRead::Kind::kUsable && !keeping.session_id.empty() &&
         read.session.session_id == keeping.session_id;
}

// The chain just fetched, kept for the next run; nothing here fails the run:
// a file not written is a chain fetched again next time.
void keep_chain(const Authentication& auth, Exchange& exchange, const SessionKeeping& keeping) {
  const Settings& settings = exchange.settings();
  const std::optional<KeptTokens> tokens =
      tokens_to_keep(auth, keeping.session_id, kept_tokens_build(settings), now());
  // Looked at first without the lock: a session that was not saved has no
  // tokens to keep, and nothing is made or waited for then.
  if (!still_this_session(keeping, settings)) return;
  if (!tokens && !kept_tokens_present(keeping.paths)) return;
  const std::optional<SessionLock> lock = take_lock_briefly(keeping.paths);
  if (!lock || !still_this_session(keeping, settings)) return;
  if (tokens) {
    save_kept_tokens(keeping.paths, *tokens);
  } else {
    // Tokens of an earlier chain are not to outlive a later one.
    remove_kept_tokens(keeping.paths);
  }
}

void drop_kept_tokens(const SessionKeeping& keeping) {
  if (!kept_tokens_present(keeping.paths)) return;
  const std::optional<SessionLock> lock = take_lock_briefly(keeping.paths);
  // Without the lock a removal could undo a later run's save; the login
  // then starts over all the same, and the next save replaces the file.
  if (lock) remove_kept_tokens(keeping.paths);
}

}  // namespace

bool sign_in_with_kept_tokens(const SessionRead& read, Authentication& auth, Exchange& exchange,
                              SessionKeeping& keeping) {
  if (read.session.session_id.empty()) return false;
  const KeptTokensRead kept = read_kept_tokens(keeping.paths, read.session.session_id,
                                               kept_tokens_build(exchange.settings()));
  if (kept.kind != KeptTokensRead::Kind::kUsable) return false;
  const KeptUse use = kept_use(kept.tokens, now());
  if (use == KeptUse::kNone) return false;
  // The stored refresh token stays unused, but no output may show it.
  exchange.reporter().hide(read.session.refresh_token, Secret::kRefreshToken);
  take_kept(kept.tokens, use, auth, exchange.reporter());
  keeping.session_id = read.session.session_id;
  keeping.kept = use;
  exchange.reporter().report(SessionEvent{SessionAction::kUsed, keeping.paths.file});
  exchange.reporter().report(AuthenticatedEvent{kept_names(use)});
  keeping.authenticated_reported = true;
  return true;
}

std::string kept_tokens_until(const SessionPaths& paths, const StoredSession& session,
                              Reporter& reporter, const Settings& settings) {
  const KeptTokensRead kept =
      read_kept_tokens(paths, session.session_id, kept_tokens_build(settings));
  if (kept.kind != KeptTokensRead::Kind::kUsable) return "";
  reporter.hide(kept.tokens.user.token, Secret::kUserToken);
  reporter.hide(kept.tokens.xbox_xsts.token, Secret::kXstsToken);
  reporter.hide(kept.tokens.korrimar_xsts.token, Secret::kXstsToken);
  // A judged file has a Korrimar hash, so each of these spares requests.
  int64_t until = 0;
  for (const KeptToken* token : {&kept.tokens.user, &kept.tokens.korrimar_xsts}) {
    if (still_valid(token->not_after, now())) {
      until = std::max(until, token->not_after - kKeptMarginSeconds);
    }
  }
  return until == 0 ? "" : rfc3339_utc(until);
}

bool remembered_sign_in(Authentication& auth, Exchange& exchange, SessionKeeping& keeping) {
  for (;;) {
    if (!renew_or_code_sign_in(auth, exchange, keeping)) return false;
    const KeptUse used = keeping.kept;
    StageOutcome outcome = StageOutcome::kDone;
    switch (used) {
      case KeptUse::kNone:
        if (!xbox_tokens(auth, exchange)) return false;
        keep_chain(auth, exchange, keeping);
        break;
      case KeptUse::kUserToken:
        outcome = xsts_tokens_with_kept_user_token(auth, exchange);
        if (outcome == StageOutcome::kFailed) return false;
        if (outcome == StageOutcome::kDone) keep_chain(auth, exchange, keeping);
        break;
      case KeptUse::kXstsTokens:
        break;
    }
    if (outcome == StageOutcome::kDone) {
      outcome = game_login_as(auth, exchange, used != KeptUse::kNone);
      if (outcome != StageOutcome::kRefused) return outcome == StageOutcome::kDone;
    }
    // The kept tokens did not get through: once more from the refresh grant.
    drop_kept_tokens(keeping);
    keeping.chain_only = true;
    keeping.kept = KeptUse::kNone;
    auth = Authentication{};
  }
}

}  // namespace kr
