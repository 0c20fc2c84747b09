// The device authorization of a --remember run, and --forget. A run with a
// stored session of this build renews it with the refresh grant, with no code
// and no person; any other run signs in with the code and keeps the session
// it gets. Concurrent runs renew one after the other under the session's lock.
#pragma once

#include <optional>

#include "exchange/exchange.hpp"
#include "records/token_records.hpp"
#include "report/events.hpp"
#include "session/session_store.hpp"

namespace kr {

struct SessionKeeping {
  SessionPaths paths;
  // Cleared when the session could not be kept as asked (not saved, not
  // removed): the run then ends with exit 1 after doing everything else.
  bool kept_as_asked = true;
};

// Where the session lives, from XDG_STATE_HOME and HOME; nullopt after
// saying there is nowhere to keep one.
std::optional<SessionPaths> session_location(const Reporter& reporter);

// In place of device_auth: true when the run has an access token to go on with.
bool remembered_device_auth(Authentication& auth, Exchange& exchange, SessionKeeping& keeping);

// Removes the stored session under its lock (the lock file stays); no
// exchange. False when there is nowhere to look, the session is refused as a
// --remember run refuses it, or the removal failed.
bool forget_stored_session(const Reporter& reporter);

}  // namespace kr
