#include "session/state_dir.hpp"

#include <fcntl.h>
#include <sys/resource.h>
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
// name is made in the directory at (AT_FDCWD: name is a path). 0 or an errno
// value; EEXIST when it was there already.
int make_dir(int at, const std::string& name) {
  const mode_t umask_before = ::umask(077);
  int error = ::mkdirat(at, name.c_str(), kDirMode) == 0 ? 0 : errno;
  if (error == 0) {
    const UniqueFd made(::openat(at, name.c_str(), kDirFlags));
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
  int error = make_dir(AT_FDCWD, dir);
  if (error == 0 || error == EEXIST) return 0;
  const auto slash = dir.find_last_of('/');
  if (error == ENOENT && slash != std::string::npos && slash > 0) {
    error = make_dirs(dir.substr(0, slash), failed);
    if (error != 0) return error;
    error = make_dir(AT_FDCWD, dir);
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

// The state home, followed as the environment names it; made when missing.
StateDir open_base(const std::string& base, bool create) {
  const std::string path = base.empty() ? "/" : base;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  StateDir out;
  out.fd = UniqueFd(::open(path.c_str(), kFlags));
  if (!out.fd && errno == ENOENT && create) {
    std::string failed_dir;
    if (const int error = make_dirs(path, failed_dir); error != 0) {
      return failed(error_cause("could not create", failed_dir, error));
    }
    out.fd = UniqueFd(::open(path.c_str(), kFlags));
  }
  if (!out.fd) {
    if (errno == ENOENT) return out;  // kAbsent
    return failed(error_cause("could not open", path, errno));
  }
  out.kind = StateDir::Kind::kOpen;
  return out;
}

}  // namespace

StateDir open_state_dir(const SessionPaths& paths, bool create) {
  StateDir out = open_base(paths.base, create);
  if (out.kind != StateDir::Kind::kOpen) return out;
  // The directories below the state home are the tool's own: each is opened
  // inside the one above, and a link or another user's among them is
  // refused as the session's own directory would be.
  std::string path = paths.base;
  std::string_view below = std::string_view(paths.dir).substr(paths.base.size());
  while (!below.empty()) {
    below.remove_prefix(1);  // the slash
    const std::string name(below.substr(0, below.find('/')));
    below.remove_prefix(name.size());
    path += "/" + name;
    UniqueFd next(::openat(out.fd.get(), name.c_str(), kDirFlags));
    if (!next && errno == ENOENT && create) {
      if (const int error = make_dir(out.fd.get(), name); error != 0 && error != EEXIST) {
        return failed(error_cause("could not create", path, error));
      }
      next = UniqueFd(::openat(out.fd.get(), name.c_str(), kDirFlags));
    }
    if (!next) {
      const int error = errno;
      if (error == ENOENT) return {};  // kAbsent
      // O_NOFOLLOW with O_DIRECTORY answers ENOTDIR (or ELOOP) for a link.
      struct stat st;
      if ((error == ENOTDIR || error == ELOOP) &&
          ::fstatat(out.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        StateDir link;
        link.kind = StateDir::Kind::kSymlink;
        link.path = path;
        return link;
      }
      return failed(error_cause("could not open", path, error));
    }
    struct stat st;
    if (::fstat(next.get(), &st) != 0) return failed(error_cause("could not open", path, errno));
    // The first directory of another user's on the way decides.
    if (out.kind == StateDir::Kind::kOpen && st.st_uid != ::geteuid()) {
      out.kind = StateDir::Kind::kOtherOwner;
      out.owner = st.st_uid;
      out.path = path;
    }
    out.fd = std::move(next);
  }
  if (out.kind == StateDir::Kind::kOpen) out.owner = ::geteuid();
  return out;
}

std::string state_dir_problem(const StateDir& dir, const SessionPaths& paths) {
  const char* what =
      dir.kind == StateDir::Kind::kSymlink ? "a symbolic link" : "owned by another user";
  if (dir.path == paths.dir) return std::string("its directory is ") + what;
  return "the directory " + dir.path + " above it is " + what;
}

UniqueFd open_own_state_dir(const SessionPaths& paths, const char* verb, const std::string& path,
                            std::string& cause) {
  StateDir opened = open_state_dir(paths, true);
  switch (opened.kind) {
    case StateDir::Kind::kOpen:
      return std::move(opened.fd);
    case StateDir::Kind::kAbsent:  // made a moment ago and gone again
      cause = error_cause("could not create", paths.dir, ENOENT);
      break;
    case StateDir::Kind::kSymlink:
    case StateDir::Kind::kOtherOwner:
      cause =
          std::string("could not ") + verb + " " + path + ": " + state_dir_problem(opened, paths);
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

std::optional<std::string> read_at_most(int fd, size_t limit) {
  std::string body(limit + 1, '\0');
  size_t filled = 0;
  while (filled < body.size()) {
    const ssize_t n = ::read(fd, body.data() + filled, body.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  body.resize(filled);
  return body;
}

std::string error_cause(const char* what, const std::string& path, int error) {
  std::string out = what;
  out += ' ';
  out += path;
  out += ": ";
  out += std::strerror(error);
  // The limit a person would have to raise, where a limit was met.
  rlimit limit{};
  if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    out += " (the limit is " + std::to_string(limit.rlim_cur) + ")";
  }
  if (error == EFBIG && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    out += " (the limit is " + std::to_string(limit.rlim_cur) + " bytes)";
  }
  return out;
}

}  // namespace kr
