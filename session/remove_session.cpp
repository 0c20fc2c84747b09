#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "session/refusal_advice.hpp"
#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/xbox_tokens_file.hpp"

namespace kr {
namespace {

// 0 or an errno value; a name that is not there is no error.
int remove_name(int dir_fd, const std::string& name) {
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Whether there is anything under name; an error to be met again later counts.
bool present(int dir_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

ForgetResult forget_result(ForgetResult::Kind kind, std::string reason = "",
                           std::string advice = "") {
  return {kind, std::move(reason), std::move(advice)};
}

ForgetResult refused(StoreRefusal refusal) {
  return forget_result(ForgetResult::Kind::kRefused, std::move(refusal.reason),
                       std::move(refusal.advice));
}

ForgetResult failed(std::string cause) {
  return forget_result(ForgetResult::Kind::kFailed, std::move(cause));
}

}  // namespace

RemoveResult remove_session(const SessionPaths& paths) {
  StateDir dir = open_state_dir(paths, false);
  switch (dir.kind) {
    case StateDir::Kind::kOpen:
      break;
    case StateDir::Kind::kAbsent:
      return {};
    case StateDir::Kind::kSymlink:
      // Not followed: it may lead anywhere, and what is there is not ours.
      return {false, false,
              "could not remove " + paths.file + ": " + state_dir_problem(dir, paths)};
    case StateDir::Kind::kOtherOwner:
      break;  // unlinking needs write permission there, and the kernel judges that
    case StateDir::Kind::kFailed:
      return {false, false, dir.cause};
  }
  RemoveResult out;
  if (::unlinkat(dir.fd.get(), base_name(paths.file).c_str(), 0) != 0) {
    if (errno == ENOENT) return out;
    return {false, false, error_cause("could not remove", paths.file, errno)};
  }
  out.removed = true;
  if (const int error = sync_dir(dir.fd.get()); error != 0) {
    return {false, true, error_cause("could not flush", paths.dir, error)};
  }
  return out;
}

ForgetResult forget_session(const SessionPaths& paths, const LockWaiter& wait) {
  StateDir dir = open_state_dir(paths, false);
  if (dir.kind == StateDir::Kind::kAbsent) return {};
  if (dir.kind == StateDir::Kind::kFailed) return failed(dir.cause);
  if (std::optional<StoreRefusal> refusal = dir_refusal(dir, paths)) return refused(std::move(*refusal));
  // With neither the file nor a temporary there is nothing to wait for, and
  // no lock file to make in a directory that may not even be writable.
  const std::string name = base_name(paths.file);
  const std::string temp = session_temp_name(paths);
  const SessionPaths kept = kept_tokens_paths(paths);
  const std::string kept_names[] = {base_name(kept.file), session_temp_name(kept)};
  if (!present(dir.fd.get(), name) && !present(dir.fd.get(), temp) &&
      !present(dir.fd.get(), kept_names[0]) && !present(dir.fd.get(), kept_names[1])) {
    return {};
  }
  // A renewal under way saves before it lets go, so the removal comes after
  // and stays.
  std::string cause;
  std::optional<SessionLock> lock = SessionLock::open_in(dir.fd.get(), paths, cause);
  if (!lock || !wait(*lock, cause)) return failed(cause);

  struct stat st;
  const bool stored = ::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!stored && errno != ENOENT) return failed(error_cause("could not remove", paths.file, errno));
  if (stored) {
    if (std::optional<StoreRefusal> refusal = file_refusal(st, paths, false)) {
      return refused(std::move(*refusal));
    }
    if (const int error = remove_name(dir.fd.get(), name); error != 0) {
      return failed(error_cause("could not remove", paths.file, error));
    }
  }
  // A temporary a killed save left behind holds a session too.
  if (const int error = remove_name(dir.fd.get(), temp); error != 0) {
    return failed(error_cause("could not remove", paths.dir + "/" + temp, error));
  }
  // The Xbox Live tokens kept for the session go with it: bearer tokens too.
  for (const std::string& kept_name : kept_names) {
    if (const int error = remove_name(dir.fd.get(), kept_name); error != 0) {
      return failed(error_cause("could not remove", paths.dir + "/" + kept_name, error));
    }
  }
  if (const int error = sync_dir(dir.fd.get()); error != 0) {
    return failed(error_cause("could not flush", paths.dir, error));
  }
  return forget_result(stored ? ForgetResult::Kind::kRemoved : ForgetResult::Kind::kNothingStored);
}

}  // namespace kr
