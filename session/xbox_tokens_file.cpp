#include "session/xbox_tokens_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "json/json_validate.hpp"
#include "json/json_writer.hpp"
#include "json/lenient_decoder.hpp"
#include "json/rfc3339.hpp"
#include "session/refusal_advice.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {
namespace {

constexpr const char* kFileName = "xbox-tokens";
constexpr int64_t kNoVersion = INT64_MIN;

KeptTokensRead unusable(std::string reason) {
  KeptTokensRead out;
  out.kind = KeptTokensRead::Kind::kUnusable;
  out.reason = std::move(reason);
  return out;
}

// A token with its time; nullopt when either is missing or the time is no
// RFC 3339 date-time.
std::optional<KeptToken> token_of(const std::string& token, const std::string& not_after,
                                  const std::string& uhs) {
  if (token.empty()) return std::nullopt;
  const std::optional<PointInTime> when = parse_rfc3339(not_after);
  if (!when) return std::nullopt;
  return KeptToken{token, when->unix_seconds, uhs};
}

}  // namespace

SessionPaths kept_tokens_paths(const SessionPaths& session) {
  SessionPaths paths = session;
  paths.file = session.dir + "/" + kFileName;
  return paths;
}

KeptTokensRead judge_kept_tokens(std::string_view body, std::string_view session_id,
                                 std::string_view build) {
  if (!is_json_object(body)) return unusable("it is not a JSON object");
  KeptTokensFile file;
  file.version = kNoVersion;
  decode_record(body, file);
  if (file.version != kKeptTokensVersion) return unusable("it is of another version");
  // A session without an id has no tokens of its own.
  if (session_id.empty() || file.session_id != session_id) {
    return unusable("it belongs to another session");
  }
  if (file.build != build) return unusable("it was saved by another build");
  const std::optional<KeptToken> user = token_of(file.user_token, file.user_token_not_after, "");
  const std::optional<KeptToken> xbox =
      token_of(file.xbox_xsts_token, file.xbox_xsts_not_after, file.xbox_xsts_uhs);
  const std::optional<KeptToken> korrimar =
      token_of(file.korrimar_xsts_token, file.korrimar_xsts_not_after, file.korrimar_xsts_uhs);
  if (!user || !xbox || !korrimar || korrimar->uhs.empty()) {
    return unusable("a token or its time is missing or does not parse");
  }
  KeptTokensRead out;
  out.kind = KeptTokensRead::Kind::kUsable;
  out.tokens = {file.session_id, file.build, *user, *xbox, *korrimar};
  return out;
}

KeptTokensRead read_kept_tokens(const SessionPaths& session, std::string_view session_id,
                                std::string_view build) {
  const SessionPaths paths = kept_tokens_paths(session);
  StateDir dir = open_state_dir(paths, false);
  if (dir.kind == StateDir::Kind::kAbsent) return {};
  if (dir.kind == StateDir::Kind::kFailed) return unusable(dir.cause);
  if (std::optional<StoreRefusal> refusal = dir_refusal(dir, paths)) {
    return unusable(refusal->reason);
  }
  // Judged on the open descriptor, as the session file is; O_NONBLOCK: a
  // FIFO planted under the name must not hold the run.
  UniqueFd fd(
      ::openat(dir.fd.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return {};
    return unusable(error_cause("could not read", paths.file, errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return unusable(error_cause("could not read", paths.file, errno));
  if (std::optional<StoreRefusal> refusal = file_refusal(st, paths, true)) {
    return unusable(refusal->reason);
  }
  const std::optional<std::string> body = read_at_most(fd.get(), kMaxSessionBytes);
  if (!body) return unusable(error_cause("could not read", paths.file, errno));
  if (body->size() > kMaxSessionBytes) return unusable("it is too large");
  return judge_kept_tokens(*body, session_id, build);
}

StoreResult save_kept_tokens(const SessionPaths& session, const KeptTokens& tokens) {
  const KeptTokensFile file{kKeptTokensVersion,
                            tokens.session_id,
                            tokens.build,
                            tokens.user.token,
                            rfc3339_utc(tokens.user.not_after),
                            tokens.xbox_xsts.token,
                            rfc3339_utc(tokens.xbox_xsts.not_after),
                            tokens.xbox_xsts.uhs,
                            tokens.korrimar_xsts.token,
                            rfc3339_utc(tokens.korrimar_xsts.not_after),
                            tokens.korrimar_xsts.uhs};
  const std::string bytes = to_json(file);
  // What the reader would not take is not written.
  if (bytes.size() > kMaxSessionBytes) {
    return {StoreResult::Kind::kTooLarge, "the file would be over the limit"};
  }
  return replace_file(kept_tokens_paths(session), bytes);
}

bool kept_tokens_present(const SessionPaths& session) {
  const SessionPaths paths = kept_tokens_paths(session);
  struct stat st;
  return ::lstat(paths.file.c_str(), &st) == 0 ||
         ::lstat((paths.dir + "/" + session_temp_name(paths)).c_str(), &st) == 0;
}

RemoveResult remove_kept_tokens(const SessionPaths& session) {
  const SessionPaths paths = kept_tokens_paths(session);
  const StateDir dir = open_state_dir(paths, false);
  if (dir.kind == StateDir::Kind::kAbsent) return {};
  if (dir.kind != StateDir::Kind::kOpen) {
    return {false, false, "could not remove " + paths.file + ": its directory is not the user's"};
  }
  RemoveResult out;
  for (const std::string& name : {std::string(kFileName), session_temp_name(paths)}) {
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) == 0) {
      out.removed = out.removed || name == kFileName;
    } else if (errno != ENOENT) {
      return {false, out.removed, error_cause("could not remove", paths.dir + "/" + name, errno)};
    }
  }
  if (out.removed) sync_dir(dir.fd.get());
  return out;
}

}  // namespace kr
