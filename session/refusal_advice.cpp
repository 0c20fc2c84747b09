/*
 * Turns a stat result or an opened state directory into a refusal, the reason with the command
 * that clears it, or nullopt where there is no objection. Both functions judge what the caller has
 * already looked up.
 */
#include "session/refusal_advice.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kr {

std::optional<StoreRefusal> file_refusal(const struct stat& st, const SessionPaths& paths,
                                    bool check_mode) {
  const std::string& path = paths.file;
  // Seen only when the caller did not follow links. Type is judged before owner, so another user's
  // link is reported as a link.
  if (S_ISLNK(st.st_mode)) {
    return StoreRefusal{"it is a symbolic link",
                   "run rm " + path + " to remove the link (what it points to stays)"};
  }
  if (S_ISDIR(st.st_mode)) {
    return StoreRefusal{"it is a directory", "run rmdir " + path + " if it is empty, or move it away"};
  }
  if (!S_ISREG(st.st_mode)) return StoreRefusal{"it is not a regular file", "run rm " + path};
  // Its owner cannot use it either where the directory is not theirs, so
  // what frees the place is removing it.
  if (st.st_uid != ::geteuid()) {
    return StoreRefusal{
        "it is owned by another user",
        "run rm " + path + " to remove it (it belongs to uid " + std::to_string(st.st_uid) + ")"};
  }
  // Any group or other bit refuses: 0640 & 0077 leaves 0040, while 0600 leaves 0. forget_session
  // passes false, so a wide mode does not stop a removal.
  if (check_mode && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return StoreRefusal{std::string("group or others may access it (mode ") + mode + ")",
                   "run chmod 600 " + path + " or kr-signin --forget"};
  }
  return std::nullopt;
}

std::optional<StoreRefusal> dir_refusal(const StateDir& dir, const SessionPaths& paths) {
  if (dir.kind == StateDir::Kind::kSymlink) {
    return StoreRefusal{state_dir_problem(dir, paths),
                   "run rm " + dir.path +
                       " to remove the link (what it points to stays); the next run makes the "
                       "directory"};
  }
  if (dir.kind == StateDir::Kind::kOtherOwner) {
    return StoreRefusal{state_dir_problem(dir, paths),
                   "run kr-signin as that user (uid " + std::to_string(dir.owner) + ")"};
  }
  // An absent or failed directory ends here too, so nullopt does not mean it is open;
  // forget_session handles those two first.
  return std::nullopt;
}

}  // namespace kr
