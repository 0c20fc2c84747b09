// A renewal with the kept Xbox Live tokens: the refresh grant and the
// requests their tokens spare are not made, a chain that was fetched is kept
// for the next run, and a login the kept tokens did not get through starts
// over once from the refresh grant.
#pragma once

#include <optional>
#include <string>

#include "exchange/exchange.hpp"
#include "keeping/session_renewal.hpp"
#include "records/token_records.hpp"
#include "session/session_store.hpp"

namespace kr {

// In place of device_auth, xbox_tokens and game_login for a run that keeps
// its session: true when it signed in.
bool remembered_sign_in(Exchange& exchange, SessionKeeping& keeping);

// For a usable session read under its lock: what the kept tokens of that
// session spare of the refresh grant and the requests after it, reported as a
// renewal's sign-in; nothing when they spare nothing.
std::optional<ChainStart> sign_in_with_kept_tokens(const SessionRead& read, Reporter& reporter,
                                                   const Settings& settings,
                                                   SessionKeeping& keeping);

// --status: until when the kept tokens of this session spare requests (the
// latest NotAfter of those still valid), RFC 3339; empty when none does.
// Their tokens are hidden from every output first.
std::string kept_tokens_until(const SessionPaths& paths, const StoredSession& session,
                              Reporter& reporter, const Settings& settings);

}  // namespace kr
