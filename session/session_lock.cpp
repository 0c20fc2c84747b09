#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {

std::optional<SessionLock> SessionLock::acquire(const SessionPaths& paths, std::string& cause) {
  const UniqueFd dir = open_own_state_dir(paths.dir, "lock", paths.lock, cause);
  if (!dir) return std::nullopt;
  UniqueFd fd(::openat(dir.get(), base_name(paths.lock).c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    cause = error_cause("could not lock", paths.lock, errno);
    return std::nullopt;
  }
  // Waits for the run that holds it; a signal's handler does not end the wait.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      cause = error_cause("could not lock", paths.lock, errno);
      return std::nullopt;
    }
  }
  return SessionLock(fd.release());
}

SessionLock::SessionLock(SessionLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SessionLock::~SessionLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace kr
