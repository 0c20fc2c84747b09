// The device authorization of a --remember or --renew run, --status and
// --forget. A run with a stored session of this build renews it with the
// refresh grant, with no code and no person; any other --remember run signs in
// with the code and keeps the session it gets, where --renew stops and says a
// person must. Concurrent runs of one account renew one after the other under
// its session's lock.
#pragma once

#include <optional>

#include "clock/clock.hpp"
#include "exchange/exchange.hpp"
#include "keeping/kept_tokens.hpp"
#include "records/token_records.hpp"
#include "report/events.hpp"
#include "session/session_store.hpp"
#include "settings/run_settings.hpp"
#include "settings/session_environment.hpp"

namespace kr {

struct SessionKeeping {
  SessionPaths paths;
  // --renew: the stored session or nothing, never a device code.
  bool renew_only = false;
  // Cleared when the session could not be kept as asked (not saved, not
  // removed): the run then ends with exit 1 after doing everything else.
  bool kept_as_asked = true;
  // Set when a renew_only run found no session it can use: nothing stored,
  // a file it ignores, or one the identity platform ended.
  bool needs_person = false;
  // The session's id, once read or saved: what kept Xbox Live tokens belong to.
  std::string session_id = "";
  // After a login refused with kept tokens: the file is not read again.
  bool chain_only = false;
  // "Authenticated!" came already, before a refused login with kept tokens.
  bool authenticated_reported = false;
  // The code sign-in's polls keep their schedule on it; the machine's when null.
  Clock* clock = nullptr;
};

// Where the session lives, from KR_SIGNIN_ACCOUNT, XDG_STATE_HOME and HOME;
// nullopt after saying the account name is no name or there is nowhere to
// keep one.
std::optional<SessionPaths> session_location(const SessionEnvironment& environment,
                                             const Reporter& reporter);

// What a run that keeps its session goes on from: an access token, or what
// the kept Xbox Live tokens spare instead of the refresh grant.
struct ChainStart {
  KeptUse use = KeptUse::kNone;
  TokenAnswer access{};  // when use is kNone
  XboxTokens kept{};     // otherwise: what use takes from the file
};

// In place of device_auth: renews the stored session (kept Xbox Live tokens,
// else the refresh grant) or, with none to renew, signs in with a code and
// keeps the session. Nothing when the run cannot go on.
std::optional<ChainStart> renew_or_code_sign_in(Exchange& exchange, SessionKeeping& keeping);

enum class SessionStatus {
  kStored,       // a session this build can renew with
  kNeedsPerson,  // none, or a file it ignores
  kUnusable,     // refused, unreadable, or nowhere to look
};

// --status: one line on what is stored. No exchange, no lock, nothing written.
SessionStatus report_session_status(Reporter& reporter, const Settings& settings,
                                    const SessionEnvironment& environment);

// Removes the stored session under its lock (the lock file stays); no
// exchange. False when there is nowhere to look, the session is refused as a
// --remember run refuses it, or the removal failed.
bool forget_stored_session(const Reporter& reporter, const SessionEnvironment& environment);

}  // namespace kr
