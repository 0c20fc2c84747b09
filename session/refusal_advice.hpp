// Why the store will not touch a session file, and what fixes that very case:
// the same words for a run that would read it and for --forget.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "session/session_store.hpp"
#include "session/state_dir.hpp"

namespace kr {

struct StoreRefusal {
  std::string reason;  // "it is a symbolic link"
  std::string advice;  // "run rm <path> to remove the link (what it points to stays)"
};

// The file as fstat or lstat saw it; nullopt when it is a regular file of the
// effective user's (with check_mode: that group and others may not access).
std::optional<StoreRefusal> file_refusal(const struct stat& st, const SessionPaths& paths,
                                    bool check_mode);

// When open_state_dir found the directory to be a link or another user's.
std::optional<StoreRefusal> dir_refusal(const StateDir& dir, const SessionPaths& paths);

}  // namespace kr
