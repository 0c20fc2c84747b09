// The directory that holds the session file, opened without following a
// symbolic link, so every later step works inside the very directory that
// was checked.
#pragma once

#include <sys/types.h>

#include <string>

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
};

// With create, makes the directory and its missing parents, each mode
// exactly 0700 whatever the umask.
StateDir open_state_dir(const std::string& dir, bool create);

// The directory to write in, made when missing: not a symbolic link, and the
// effective user's. Otherwise no descriptor and cause says why, worded as
// "could not <verb> <path>: ..." where it is about the directory's kind.
UniqueFd open_own_state_dir(const std::string& dir, const char* verb, const std::string& path,
                            std::string& cause);

// Flushes the directory's entries (a rename or unlink in it) to disk; 0 or an
// errno value.
int sync_dir(int dir_fd);

// The last component of path: the name a file has inside its directory.
std::string base_name(const std::string& path);

// "<what> <path>: <strerror(error)>"
std::string error_cause(const char* what, const std::string& path, int error);

}  // namespace kr
