// What a renewal takes from the kept Xbox Live tokens, and what of a chain it
// keeps for the next: decisions only, on the run's clock (seconds since the
// epoch), so they are tested as tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/token_records.hpp"
#include "report/events.hpp"
#include "session/xbox_tokens_file.hpp"
#include "settings/run_settings.hpp"

namespace kr {

// A token is used only while it holds this much longer: a request that
// starts just before its end must not arrive just after it.
inline constexpr int64_t kKeptMarginSeconds = 5 * 60;

enum class KeptUse {
  kNone,        // the whole chain from the refresh grant
  kUserToken,   // the two XSTS requests with the kept user token, then the login
  kXstsTokens,  // the login alone
};

bool still_valid(int64_t not_after, int64_t now);

KeptUse kept_use(const KeptTokens& tokens, int64_t now);

// The names of the tokens a use takes from the file, for the JSON events.
std::vector<std::string_view> kept_names(KeptUse use);

// What the kept tokens were asked for: a file of another build is not used.
std::string kept_tokens_build(const Settings& settings);

// What use takes from tokens (the rest left empty), each token hidden from
// every output before it is in the record.
XboxTokens take_kept(const KeptTokens& tokens, KeptUse use, Reporter& reporter);

// A chain's tokens for the file; nullopt when there is nothing worth keeping
// (no user token still valid, or a part of the chain missing).
std::optional<KeptTokens> tokens_to_keep(const XboxTokens& chain, std::string_view session_id,
                                         std::string_view build, int64_t now);

}  // namespace kr
