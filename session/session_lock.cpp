#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {

std::optional<SessionLock> SessionLock::open(const SessionPaths& paths, std::string& cause) {
  const UniqueFd dir = open_own_state_dir(paths, "lock", paths.lock, cause);
  if (!dir) return std::nullopt;
  return open_in(dir.get(), paths, cause);
}

std::optional<SessionLock> SessionLock::open_in(int dir_fd, const SessionPaths& paths,
                                                std::string& cause) {
  // Read-write: on a read-only file system this fails here, before any
  // exchange, rather than at the save.
  UniqueFd fd(::openat(dir_fd, base_name(paths.lock).c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    cause = error_cause("could not lock", paths.lock, errno);
    return std::nullopt;
  }
  // Exactly 0600 whatever the umask took away when it was made: 0400 would
  // keep every later run from opening it.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    cause = error_cause("could not lock", paths.lock, errno);
    return std::nullopt;
  }
  return SessionLock(fd.release(), paths.lock);
}

SessionLock::Attempt SessionLock::try_take(std::string& cause) {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Attempt::kTaken;
    if (errno == EWOULDBLOCK) return Attempt::kBusy;
    if (errno != EINTR) break;
  }
  cause = error_cause("could not lock", path_, errno);
  return Attempt::kFailed;
}

SessionLock::SessionLock(SessionLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace kr
