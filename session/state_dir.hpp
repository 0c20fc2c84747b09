// The directory that holds the session file, opened without following a
// symbolic link (nor one in any directory between the state home and it), so
// every later step works inside the very directory that was checked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "session/session_store.hpp"
#include "session/unique_fd.hpp"

namespace kr {

struct StateDir {
  enum class Kind {
    kOpen,        // fd is the directory, owned by the effective user
    kAbsent,      // it does not exist (and was not to be created)
    kSymlink,     // it is a symbolic link
    kOtherOwner,  // another user owns it; fd is the directory all the same
    kFailed,      // cause: "could not create /x/y: Permission denied"
  };
  Kind kind = Kind::kAbsent;
  UniqueFd fd;
  uid_t owner = 0;  // kOpen, kOtherOwner
  std::string cause;
  // kSymlink, kOtherOwner: the directory that is the link or another user's,
  // paths.dir itself or one between the state home and it.
  std::string path;
};

// Opens paths.dir one directory at a time from paths.base down, none of them
// followed when it is a link. With create, makes the missing ones (and the
// state home's missing parents), each mode exactly 0700 whatever the umask.
StateDir open_state_dir(const SessionPaths& paths, bool create);

// The directory to write in, made when missing: not a symbolic link, and the
// effective user's. Otherwise no descriptor and cause says why, worded as
// "could not <verb> <path>: ..." where it is about the directory's kind.
UniqueFd open_own_state_dir(const SessionPaths& paths, const char* verb, const std::string& path,
                            std::string& cause);

// Why a StateDir of kind kSymlink or kOtherOwner is refused: "its directory is
// a symbolic link", or "the directory <path> above it is ..." for one between.
std::string state_dir_problem(const StateDir& dir, const SessionPaths& paths);

// Flushes the directory's entries (a rename or unlink in it) to disk; 0 or an
// errno value.
int sync_dir(int dir_fd);

// The last component of path: the name a file has inside its directory.
std::string base_name(const std::string& path);

// The bytes of fd to its end, but at most limit + 1 of them: one past the
// limit tells a file that is too large. nullopt on a read error, errno set.
std::optional<std::string> read_at_most(int fd, size_t limit);

// "<what> <path>: <strerror(error)>"
std::string error_cause(const char* what, const std::string& path, int error);

}  // namespace kr
