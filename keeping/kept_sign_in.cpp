#include "keeping/kept_sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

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
void keep_chain(const XboxTokens& chain, const Settings& settings, const SessionKeeping& keeping) {
  const std::optional<KeptTokens> tokens =
      tokens_to_keep(chain, keeping.session_id, kept_tokens_build(settings), now());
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

std::optional<ChainStart> sign_in_with_kept_tokens(const SessionRead& read, Reporter& reporter,
                                                   const Settings& settings,
                                                   SessionKeeping& keeping) {
  if (read.session.session_id.empty()) return std::nullopt;
  const KeptTokensRead kept =
      read_kept_tokens(keeping.paths, read.session.session_id, kept_tokens_build(settings));
  if (kept.kind != KeptTokensRead::Kind::kUsable) return std::nullopt;
  const KeptUse use = kept_use(kept.tokens, now());
  if (use == KeptUse::kNone) return std::nullopt;
  // The stored refresh token stays unused, but no output may show it.
  reporter.hide(read.session.refresh_token, Secret::kRefreshToken);
  ChainStart start{.use = use, .kept = take_kept(kept.tokens, use, reporter)};
  keeping.session_id = read.session.session_id;
  reporter.report(SessionEvent{SessionAction::kUsed, keeping.paths.file});
  reporter.report(AuthenticatedEvent{kept_names(use)});
  keeping.authenticated_reported = true;
  return start;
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

bool remembered_sign_in(Exchange& exchange, SessionKeeping& keeping) {
  for (;;) {
    std::optional<ChainStart> start = renew_or_code_sign_in(exchange, keeping);
    if (!start) return false;
    StageOutcome outcome = StageOutcome::kDone;
    XboxTokens chain;
    switch (start->use) {
      case KeptUse::kNone: {
        std::optional<XboxTokens> fetched = xbox_tokens(exchange, start->access);
        if (!fetched) return false;
        chain = std::move(*fetched);
        keep_chain(chain, exchange.settings(), keeping);
        break;
      }
      case KeptUse::kUserToken: {
        KeptUserTokenChain fetched =
            xsts_tokens_with_kept_user_token(exchange, start->kept.user_token);
        outcome = fetched.outcome;
        if (outcome == StageOutcome::kFailed) return false;
        chain = std::move(fetched.tokens);
        if (outcome == StageOutcome::kDone) keep_chain(chain, exchange.settings(), keeping);
        break;
      }
      case KeptUse::kXstsTokens:
        chain = std::move(start->kept);
        break;
    }
    if (outcome == StageOutcome::kDone) {
      outcome = game_login_as(exchange, chain, start->use != KeptUse::kNone);
      if (outcome != StageOutcome::kRefused) return outcome == StageOutcome::kDone;
    }
    // The kept tokens did not get through: once more from the refresh grant.
    drop_kept_tokens(keeping);
    keeping.chain_only = true;
  }
}

}  // namespace kr
