// The Xbox Live tokens of a session's last chain, kept beside its session
// file as xbox-tokens so that a renewal fetches again only what expired. The
// file only ever saves requests: one that cannot be trusted is not used, and
// nothing about it is a reason for a run to fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/field.hpp"
#include "session/session_store.hpp"

namespace kr {

// The file's one JSON object, members in this order; times are RFC 3339 UTC.
struct KeptTokensFile {
  int64_t version = 0;
  std::string session_id;  // the session file's: tokens of another session are not used
  std::string build;       // what the tokens were asked for: hosts and relying parties
  std::string user_token;
  std::string user_token_not_after;
  std::string xbox_xsts_token;
  std::string xbox_xsts_not_after;
  std::string xbox_xsts_uhs;
  std::string korrimar_xsts_token;
  std::string korrimar_xsts_not_after;
  std::string korrimar_xsts_uhs;

  static constexpr auto fields() {
    return std::make_tuple(
        field("version", &KeptTokensFile::version),
        field("session_id", &KeptTokensFile::session_id), field("build", &KeptTokensFile::build),
        field("user_token", &KeptTokensFile::user_token),
        field("user_token_not_after", &KeptTokensFile::user_token_not_after),
        field("xbox_xsts_token", &KeptTokensFile::xbox_xsts_token),
        field("xbox_xsts_not_after", &KeptTokensFile::xbox_xsts_not_after),
        field("xbox_xsts_uhs", &KeptTokensFile::xbox_xsts_uhs),
        field("korrimar_xsts_token", &KeptTokensFile::korrimar_xsts_token),
        field("korrimar_xsts_not_after", &KeptTokensFile::korrimar_xsts_not_after),
        field("korrimar_xsts_uhs", &KeptTokensFile::korrimar_xsts_uhs));
  }
};
inline constexpr int64_t kKeptTokensVersion = 1;

struct KeptToken {
  std::string token;
  int64_t not_after = 0;  // seconds since the epoch, UTC
  std::string uhs;        // the user hash its answer carried (empty for the user token)
};

struct KeptTokens {
  std::string session_id;
  std::string build;
  KeptToken user;
  KeptToken xbox_xsts;
  KeptToken korrimar_xsts;
};

struct KeptTokensRead {
  enum class Kind {
    kAbsent,    // no file
    kUsable,    // tokens is filled: of this session and build, every value parsed
    kUnusable,  // unsafe, unreadable, of another session or build, or not parsed
  };
  Kind kind = Kind::kAbsent;
  KeptTokens tokens;
  std::string reason;  // kUnusable: why, in plain words, no secret
};

// <dir>/xbox-tokens, as paths of the store's own functions.
SessionPaths kept_tokens_paths(const SessionPaths& session);

// The file judged from its bytes, as read_kept_tokens judges it.
KeptTokensRead judge_kept_tokens(std::string_view body, std::string_view session_id,
                                 std::string_view build);

// Checks the directory and the file (no link, the effective user's, 0600 or
// stricter) before reading a byte, then judges it.
KeptTokensRead read_kept_tokens(const SessionPaths& session, std::string_view session_id,
                                std::string_view build);

// Replaced atomically (0600), as the session file is; under SessionLock.
StoreResult save_kept_tokens(const SessionPaths& session, const KeptTokens& tokens);

// Whether anything is under the file's name (or its temporary's).
bool kept_tokens_present(const SessionPaths& session);

// Removes the file and any temporary a killed save left; ok when neither is there.
RemoveResult remove_kept_tokens(const SessionPaths& session);

}  // namespace kr
