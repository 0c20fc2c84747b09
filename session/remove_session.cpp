#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "session/session_store.hpp"
#include "session/state_dir.hpp"

namespace kr {
namespace {

RemoveResult failure(std::string cause) { return {false, false, std::move(cause)}; }

// Unlinks each name in the directory, the first being the session file, and
// flushes the directory when something went.
RemoveResult remove_in_dir(const SessionPaths& paths, std::initializer_list<std::string> names) {
  StateDir dir = open_state_dir(paths.dir, false);
  switch (dir.kind) {
    case StateDir::Kind::kOpen:
      break;
    case StateDir::Kind::kAbsent:
      return {};
    case StateDir::Kind::kSymlink:
      // Not followed: it may lead anywhere, and what is there is not ours.
      return failure("could not remove " + paths.file + ": its directory is a symbolic link");
    case StateDir::Kind::kOtherOwner:
      break;  // unlinking needs write permission there, and the kernel judges that
    case StateDir::Kind::kFailed:
      return failure(dir.cause);
  }
  RemoveResult out;
  bool any = false;
  for (const std::string& name : names) {
    if (::unlinkat(dir.fd.get(), name.c_str(), 0) == 0) {
      out.removed = out.removed || &name == names.begin();
      any = true;
    } else if (errno != ENOENT && out.ok) {
      out.ok = false;
      out.cause = error_cause("could not remove", paths.dir + "/" + name, errno);
    }
  }
  if (any) {
    if (const int error = sync_dir(dir.fd.get()); error != 0 && out.ok) {
      out.ok = false;
      out.cause = error_cause("could not flush", paths.dir, error);
    }
  }
  return out;
}

}  // namespace

RemoveResult remove_session(const SessionPaths& paths) {
  return remove_in_dir(paths, {base_name(paths.file)});
}

RemoveResult forget_session(const SessionPaths& paths) {
  // A temporary a killed run left behind holds a session too.
  return remove_in_dir(paths,
                       {base_name(paths.file), session_temp_name(paths), base_name(paths.lock)});
}

}  // namespace kr
