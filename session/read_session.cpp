#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "json/json_validate.hpp"
#include "json/lenient_decoder.hpp"
#include "session/refusal_advice.hpp"
#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {
namespace {

// Stands for "no integer version member" until the decoder fills it.
constexpr int64_t kNoVersion = INT64_MIN;

SessionRead result(SessionRead::Kind kind, std::string reason) {
  SessionRead out;
  out.kind = kind;
  out.reason = std::move(reason);
  return out;
}

SessionRead unsafe(StoreRefusal refusal) {
  SessionRead out = result(SessionRead::Kind::kUnsafe, std::move(refusal.reason));
  out.advice = std::move(refusal.advice);
  return out;
}
SessionRead ignored(std::string reason) {
  return result(SessionRead::Kind::kIgnored, std::move(reason));
}

// Nothing of the file goes into a reason but the version number.
SessionRead judge(std::string_view body, std::string_view client_id,
                  std::string_view identity_host) {
  if (!is_json_object(body)) return ignored("it is not a JSON object");
  SessionRead out;
  out.session.version = kNoVersion;
  decode_record(body, out.session);
  const StoredSession& s = out.session;
  if (s.version == kNoVersion) return ignored("it has no version number");
  if (s.version != kSessionVersion) {
    return ignored("it has version " + std::to_string(s.version) + ", not " +
                   std::to_string(kSessionVersion));
  }
  if (s.client_id != client_id) return ignored("it was saved by another build (another client id)");
  if (s.identity_host != identity_host) {
    return ignored("it was saved by another build (another identity host)");
  }
  if (s.refresh_token.empty()) return ignored("it holds no refresh token");
  out.kind = SessionRead::Kind::kUsable;
  return out;
}

}  // namespace

bool still_stored(const SessionPaths& paths, const SessionRead& read) {
  const StateDir dir = open_state_dir(paths, false);
  struct stat st;
  return dir.kind == StateDir::Kind::kOpen &&
         ::fstatat(dir.fd.get(), base_name(paths.file).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == read.file.device && st.st_ino == read.file.inode;
}

SessionRead read_session(const SessionPaths& paths, std::string_view client_id,
                         std::string_view identity_host) {
  StateDir dir = open_state_dir(paths, false);
  if (dir.kind == StateDir::Kind::kAbsent) return {};
  if (dir.kind == StateDir::Kind::kFailed) return result(SessionRead::Kind::kFailed, dir.cause);
  if (std::optional<StoreRefusal> refusal = dir_refusal(dir, paths))
    return unsafe(std::move(*refusal));

  // Every check is made on the open descriptor, so the file judged is the
  // file read. O_NONBLOCK: opening a FIFO must not wait for a writer.
  // O_NOATIME: looking (--status) leaves even the access time as it was; the
  // kernel allows it only on the owner's files, and another's is refused below.
  const std::string name = base_name(paths.file);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(dir.fd.get(), name.c_str(), kFlags | O_NOATIME));
  if (!fd && errno == EPERM) fd = UniqueFd(::openat(dir.fd.get(), name.c_str(), kFlags));
  struct stat st;
  if (!fd) {
    if (errno == ENOENT) return {};
    // ELOOP is what O_NOFOLLOW answers for a link.
    if (errno == ELOOP && ::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (std::optional<StoreRefusal> refusal = file_refusal(st, paths, true)) {
        return unsafe(std::move(*refusal));
      }
      errno = ELOOP;
    }
    return result(SessionRead::Kind::kFailed, error_cause("could not read", paths.file, errno));
  }
  if (::fstat(fd.get(), &st) != 0) {
    return result(SessionRead::Kind::kFailed, error_cause("could not read", paths.file, errno));
  }
  if (std::optional<StoreRefusal> refusal = file_refusal(st, paths, true)) {
    return unsafe(std::move(*refusal));
  }

  const std::optional<std::string> body = read_at_most(fd.get(), kMaxSessionBytes);
  if (!body) {
    return result(SessionRead::Kind::kFailed, error_cause("could not read", paths.file, errno));
  }
  if (body->size() > kMaxSessionBytes) return ignored("it is too large");
  SessionRead out = judge(*body, client_id, identity_host);
  out.file = {st.st_dev, st.st_ino};
  return out;
}

}  // namespace kr
