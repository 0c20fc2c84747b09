// Test support for the tests that touch files: a fresh directory per test,
// removed with everything in it, small file helpers, a forked child for what
// must not touch the test process (limits, mounts, waits that could hang), and
// a tmpfs in a mount namespace of the child's own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "session/session_store.hpp"

namespace kr::testing {

// Removes path and everything below it, links not followed. Directories a test
// closed to their owner (0500, 0000) are opened again first: an ordinary user
// could not empty them otherwise.
inline void remove_tree(int parent, const char* name) {
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    if ((st.st_mode & 0700) != 0700) (void)!::fchmodat(parent, name, 0700, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string below = entry->d_name;
        if (below != "." && below != "..") remove_tree(fd, below.c_str());
      }
      ::closedir(dir);
    } else if (fd >= 0) {
      ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, name, 0);
  }
}

// A directory of its own for each test, made by mkdtemp under TMPDIR (else
// /tmp) and removed with everything in it, so that nothing is left for the
// next run, another user's perhaps, to trip on.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name = "kr-session") {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~ScratchDir() { remove_tree(AT_FDCWD, path_.c_str()); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The store as if XDG_STATE_HOME were <scratch>/<below>.
  SessionPaths paths(const std::string& below = "state") const {
    return *locate_session((path_ + "/" + below).c_str(), nullptr);
  }

 private:
  std::string path_;
};

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fd);
  return out;
}

// Creates or truncates path with exactly mode.
inline void write_file(const std::string& path, std::string_view bytes, mode_t mode = 0600) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fchmod(fd, mode) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

inline void make_dir(const std::string& path, mode_t mode = 0700) {
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot create " + path);
  }
}

// Runs body in a forked child (killed after ten seconds) and returns what it
// returned, or a description of how it died.
inline std::string in_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "<no pipe>";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::alarm(10);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& e) {
      said = std::string("<exception: ") + e.what() + ">";  // never back into the test runner
    }
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status))
    return "<child killed by signal " + std::to_string(WTERMSIG(status)) + ">";
  return said;
}

// What with_tmpfs saw: why the child could not have its own tmpfs (skip), or
// what body returned.
struct InTmpfs {
  std::string skip;
  std::string said;
};

// Runs body in a forked child in a mount namespace of its own, with a tmpfs
// (mount options `options`) on dir, an existing directory: a disk that fills or
// turns read-only, for the child only. The namespace comes from CAP_SYS_ADMIN
// where the process has it (root), else from an unprivileged user namespace
// mapping the user to root in it. Where neither is allowed (a chroot, user
// namespaces turned off) skip says why.
inline InTmpfs with_tmpfs(const std::string& dir, const std::string& options,
                          const std::function<std::string()>& body) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const std::string out = in_child([&]() -> std::string {
    const auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    bool shared_with_parent = false;
    if (::unshare(CLONE_NEWNS) != 0) {
      const std::string as_is = failed("unshare(CLONE_NEWNS)");
      // In a user namespace of its own, whatever is shared with the parent
      // namespace is only received: nothing mounted here reaches the parent.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return "S" + as_is + "; unshare(CLONE_NEWUSER | CLONE_NEWNS): " + std::strerror(errno);
      }
      const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "S" + failed("mapping the user to root in a user namespace");
      }
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // The root is no mount point (a chroot): the tmpfs is made private as soon
      // as it is mounted, and unmounted before the child ends, so that a parent
      // namespace it was shared into keeps nothing of it.
      if (errno != EINVAL) return "S" + failed("making / private");
      shared_with_parent = true;
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return "S" + failed("mounting a tmpfs on " + dir);
    }
    std::string said;
    if (shared_with_parent && ::mount(nullptr, dir.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
      said = "S" + failed("making the tmpfs on " + dir + " private");
    } else {
      try {
        said = "R" + body();
      } catch (const std::exception& e) {
        said = std::string("R<exception: ") + e.what() + ">";
      }
    }
    if (shared_with_parent) ::umount2(dir.c_str(), MNT_DETACH);
    return said;
  });
  if (!out.empty() && out[0] == 'S') return {out.substr(1), ""};
  if (!out.empty() && out[0] == 'R') return {"", out.substr(1)};
  return {"", out};  // how the child died
}

}  // namespace kr::testing
