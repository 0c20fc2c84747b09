#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "json/json_writer.hpp"
#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {
namespace {

StoreResult failure(std::string cause) { return {StoreResult::Kind::kFailed, std::move(cause)}; }

// 0 or an errno value; a short write goes on from where it stopped.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The temporary file, removed again unless it was renamed into place.
class Temporary {
 public:
  Temporary(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    fd_.close_checked();
    if (created_ && !renamed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  // O_EXCL with O_NOFOLLOW: a file or link planted under the name is not
  // written through. 0 or an errno value.
  int create() {
    fd_ = UniqueFd(::openat(dir_fd_, name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) return errno;
    created_ = true;
    // Exactly 0600 whatever the umask took away.
    return ::fchmod(fd_.get(), 0600) == 0 ? 0 : errno;
  }
  int fd() const { return fd_.get(); }
  // close(2) reports the errors of a file system that writes back late.
  int close() { return fd_.close_checked() == 0 ? 0 : errno; }
  int rename_to(const std::string& name) {
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, name.c_str()) != 0) return errno;
    renamed_ = true;
    return 0;
  }

 private:
  int dir_fd_;
  std::string name_;
  UniqueFd fd_;
  bool created_ = false;
  bool renamed_ = false;
};

// The temporary, created in the opened directory after any leftover of a
// killed run is gone.
StoreResult create_temporary(const SessionPaths& paths, int dir_fd, Temporary& temp) {
  const std::string temp_name = session_temp_name(paths);
  // Saves are made under the lock, so a file under the temporary's name is
  // one a killed run left behind. Its removal's error matters only when it is
  // still there: a read-only file system refuses even to remove nothing.
  const int stale_error = ::unlinkat(dir_fd, temp_name.c_str(), 0) == 0 ? 0 : errno;
  // Causes name the session file: the temporary is gone when they are read.
  if (const int error = temp.create(); error != 0) {
    if (error == EEXIST) {
      return failure(error_cause("could not remove", paths.dir + "/" + temp_name, stale_error));
    }
    return failure(error_cause("could not write", paths.file, error));
  }
  return {};
}

}  // namespace

std::string session_temp_name(const SessionPaths& paths) { return base_name(paths.file) + ".new"; }

StoreResult check_save(const SessionPaths& paths) {
  std::string cause;
  const UniqueFd dir = open_own_state_dir(paths.dir, "write", paths.file, cause);
  if (!dir) return failure(std::move(cause));
  Temporary temp(dir.get(), session_temp_name(paths));
  return create_temporary(paths, dir.get(), temp);  // and removed as temp goes
}

StoreResult save_session(const SessionPaths& paths, const StoredSession& session) {
  // A file the reader would refuse as too large is no session: the old one stays.
  const std::string bytes = to_json(session);
  if (bytes.size() > kMaxSessionBytes) {
    return {StoreResult::Kind::kTooLarge, "the file would be " + std::to_string(bytes.size()) +
                                              " bytes, over the limit of " +
                                              std::to_string(kMaxSessionBytes)};
  }
  return replace_file(paths, bytes);
}

StoreResult replace_file(const SessionPaths& paths, std::string_view bytes) {
  std::string cause;
  const UniqueFd dir = open_own_state_dir(paths.dir, "write", paths.file, cause);
  if (!dir) return failure(std::move(cause));
  Temporary temp(dir.get(), session_temp_name(paths));
  if (StoreResult created = create_temporary(paths, dir.get(), temp); !created.ok()) return created;
  if (const int error = write_all(temp.fd(), bytes); error != 0) {
    return failure(error_cause("could not write", paths.file, error));
  }
  if (::fsync(temp.fd()) != 0) return failure(error_cause("could not write", paths.file, errno));
  if (const int error = temp.close(); error != 0) {
    return failure(error_cause("could not write", paths.file, error));
  }
  if (const int error = temp.rename_to(base_name(paths.file)); error != 0) {
    return failure(error_cause("could not write", paths.file, error));
  }
  // The new file is in place; only a crash could still bring the old back.
  if (const int error = sync_dir(dir.get()); error != 0) {
    return failure(error_cause("could not flush", paths.dir, error));
  }
  return {};
}

}  // namespace kr
