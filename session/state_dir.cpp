#include "session/state_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kr {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// mkdir, then exactly 0700 on the directory made: the umask may have taken
// the owner's own bits away (0177 leaves 0600, which no one can enter), and
// a default ACL may have added others'. The umask is held at 077 meanwhile,
// so the directory is never more open than 0700 and its owner can open it.
// 0 or an errno value; EEXIST when it was there already.
int make_dir(const std::string& dir) {
  const mode_t umask_before = ::umask(077);
  int error = ::mkdir(dir.c_str(), kDirMode) == 0 ? 0 : errno;
  if (error == 0) {
    const UniqueFd made(::open(dir.c_str(), kDirFlags));
    struct stat st;
    if (!made || ::fstat(made.get(), &st) != 0) {
      error = errno;
    } else if (st.st_uid == ::geteuid() && ::fchmod(made.get(), kDirMode) != 0) {
      error = errno;
    }
  }
  ::umask(umask_before);
  return error;
}

// mkdir -p from the bottom up: ancestors that exist are never touched. 0 or
// an errno value, with failed set to the directory that could not be made.
int make_dirs(const std::string& dir, std::string& failed) {
  int error = make_dir(dir);
  if (error == 0 || error == EEXIST) return 0;
  const auto slash = dir.find_last_of('/');
  if (error == ENOENT && slash != std::string::npos && slash > 0) {
    error = make_dirs(dir.substr(0, slash), failed);
    if (error != 0) return error;
    error = make_dir(dir);
    if (error == 0 || error == EEXIST) return 0;
  }
  failed = dir;
  return error;
}

StateDir failed(std::string cause) {
  StateDir out;
  out.kind = StateDir::Kind::kFailed;
  out.cause = std::move(cause);
  return out;
}

}  // namespace

StateDir open_state_dir(const std::string& dir, bool create) {
  StateDir out;
  out.fd = UniqueFd(::open(dir.c_str(), kDirFlags));
  if (!out.fd && errno == ENOENT && create) {
    std::string failed_dir;
    if (const int error = make_dirs(dir, failed_dir); error != 0) {
      return failed(error_cause("could not create", failed_dir, error));
    }
    out.fd = UniqueFd(::open(dir.c_str(), kDirFlags));
  }
  if (!out.fd) {
    const int error = errno;
    if (error == ENOENT) return out;  // kAbsent
    // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR (or ELOOP) for a link.
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(dir.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      out.kind = StateDir::Kind::kSymlink;
      return out;
    }
    return failed(error_cause("could not open", dir, error));
  }
  struct stat st;
  if (::fstat(out.fd.get(), &st) != 0) return failed(error_cause("could not open", dir, errno));
  out.kind = st.st_uid == ::geteuid() ? StateDir::Kind::kOpen : StateDir::Kind::kOtherOwner;
  out.owner = st.st_uid;
  return out;
}

UniqueFd open_own_state_dir(const std::string& dir, const char* verb, const std::string& path,
                            std::string& cause) {
  StateDir opened = open_state_dir(dir, true);
  switch (opened.kind) {
    case StateDir::Kind::kOpen:
      return std::move(opened.fd);
    case StateDir::Kind::kAbsent:  // made a moment ago and gone again
      cause = error_cause("could not create", dir, ENOENT);
      break;
    case StateDir::Kind::kSymlink:
      cause = std::string("could not ") + verb + " " + path + ": its directory is a symbolic link";
      break;
    case StateDir::Kind::kOtherOwner:
      cause = std::string("could not ") + verb + " " + path +
              ": its directory is owned by another user";
      break;
    case StateDir::Kind::kFailed:
      cause = std::move(opened.cause);
      break;
  }
  return {};
}

int sync_dir(int dir_fd) {
  if (::fsync(dir_fd) == 0) return 0;
  // Some file systems cannot flush a directory at all; their entries are as
  // durable as they get.
  return errno == EINVAL ? 0 : errno;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string error_cause(const char* what, const std::string& path, int error) {
  std::string out = what;
  out += ' ';
  out += path;
  out += ": ";
  out += std::strerror(error);
  return out;
}

}  // namespace kr
