#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "json/json_writer.hpp"
#include "session/session_store.hpp"
#include "session/state_dir.hpp"
#include "session/unique_fd.hpp"

namespace kr {
namespace {

constexpr size_t kRotationRoom = 4096;

StoreResult failure(std::string cause) { return {StoreResult::Kind::kFailed, std::move(cause)}; }

// A file the reader would refuse as too large is no session: the old one stays.
std::optional<StoreResult> too_large(size_t size) {
  if (size <= kMaxSessionBytes) return std::nullopt;
  return StoreResult{StoreResult::Kind::kTooLarge, "the file would be " + std::to_string(size) +
                                                       " bytes, over the limit of " +
                                                       std::to_string(kMaxSessionBytes)};
}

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

// Past RLIMIT_FSIZE a write fails with EFBIG (SIGXFSZ is ignored): found
// before the save, not in its middle.
std::optional<std::string> over_size_limit(const SessionPaths& paths, size_t most_bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= most_bytes) {
    return std::nullopt;
  }
  return "could not write " + paths.file + ": the file-size limit (ulimit -f) is " +
         std::to_string(limit.rlim_cur) + " bytes, below the " + std::to_string(most_bytes) +
         " bytes the save may write";
}

}  // namespace

std::string session_temp_name(const SessionPaths& paths) { return base_name(paths.file) + ".new"; }

size_t renewal_size_bound(const StoredSession& current) {
  const size_t token = current.refresh_token.size();
  return std::min(kMaxSessionBytes, to_json(current).size() + std::max(token, kRotationRoom));
}

PreparedSave::PreparedSave(const SessionPaths& paths, size_t most_bytes) : paths_(paths) {
  if (std::optional<std::string> over = over_size_limit(paths, most_bytes)) {
    ready_ = failure(std::move(*over));
    return;
  }
  std::string cause;
  dir_ = open_own_state_dir(paths, "write", paths.file, cause);
  if (!dir_) {
    ready_ = failure(std::move(cause));
    return;
  }
  const std::string temp_name = session_temp_name(paths);
  // Saves are made under the lock, so a file under the temporary's name is
  // one a killed run left behind. Its removal's error matters only when it is
  // still there: a read-only file system refuses even to remove nothing.
  const int stale_error = ::unlinkat(dir_.get(), temp_name.c_str(), 0) == 0 ? 0 : errno;
  // O_EXCL with O_NOFOLLOW: a file or link planted under the name is not
  // written through.
  temp_ = UniqueFd(::openat(dir_.get(), temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Causes name the session file: the temporary is gone when they are read.
  if (!temp_) {
    const int error = errno;
    ready_ =
        error == EEXIST
            ? failure(error_cause("could not remove", paths.dir + "/" + temp_name, stale_error))
            : failure(error_cause("could not write", paths.file, error));
    return;
  }
  created_ = true;
  // Exactly 0600 whatever the umask took away.
  if (::fchmod(temp_.get(), 0600) != 0)
    ready_ = failure(error_cause("could not write", paths.file, errno));
}

PreparedSave::~PreparedSave() {
  temp_.close_checked();
  if (created_ && !renamed_) ::unlinkat(dir_.get(), session_temp_name(paths_).c_str(), 0);
}

bool PreparedSave::still_holds(const SessionRead& read) const {
  struct stat st;
  return dir_ &&
         ::fstatat(dir_.get(), base_name(paths_.file).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == read.file.device && st.st_ino == read.file.inode;
}

StoreResult PreparedSave::save(const StoredSession& session) {
  const std::string bytes = to_json(session);
  if (std::optional<StoreResult> over = too_large(bytes.size())) return *over;
  return write(bytes);
}

StoreResult PreparedSave::write(std::string_view bytes) {
  if (!ready_.ok()) return ready_;
  if (!temp_)
    return failure(error_cause("could not write", paths_.file, EBADF));  // written once already
  if (const int error = write_all(temp_.get(), bytes); error != 0) {
    return failure(error_cause("could not write", paths_.file, error));
  }
  if (::fsync(temp_.get()) != 0) return failure(error_cause("could not write", paths_.file, errno));
  // close(2) reports the errors of a file system that writes back late.
  if (temp_.close_checked() != 0)
    return failure(error_cause("could not write", paths_.file, errno));
  if (::renameat(dir_.get(), session_temp_name(paths_).c_str(), dir_.get(),
                 base_name(paths_.file).c_str()) != 0) {
    return failure(error_cause("could not write", paths_.file, errno));
  }
  renamed_ = true;
  // The new file is in place; only a crash could still bring the old back.
  if (const int error = sync_dir(dir_.get()); error != 0) {
    return {StoreResult::Kind::kNotFlushed, error_cause("could not flush", paths_.dir, error)};
  }
  return {};
}

StoreResult check_save(const SessionPaths& paths) {
  return PreparedSave(paths, 0).ready();  // the temporary removed as it goes
}

StoreResult save_session(const SessionPaths& paths, const StoredSession& session) {
  // The size check first: a session too large to keep makes nothing.
  const size_t size = to_json(session).size();
  if (std::optional<StoreResult> over = too_large(size)) return *over;
  PreparedSave prepared(paths, size);
  return prepared.save(session);
}

StoreResult replace_file(const SessionPaths& paths, std::string_view bytes) {
  PreparedSave prepared(paths, bytes.size());
  return prepared.write(bytes);
}

}  // namespace kr
