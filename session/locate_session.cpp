#include <string>

#include "session/session_store.hpp"

namespace kr {
namespace {

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

SessionPaths paths_in(std::string base, const char* below) {
  // "/state/" and "/state" name the same place; keep the printed path tidy.
  while (!base.empty() && base.back() == '/') base.pop_back();
  SessionPaths paths;
  paths.dir = base + below;
  paths.file = paths.dir + "/session";
  paths.lock = paths.dir + "/session.lock";
  return paths;
}

}  // namespace

std::optional<SessionPaths> locate_session(const char* xdg_state_home, const char* home) {
  // The XDG Base Directory rules: a relative value is invalid and ignored.
  if (is_absolute(xdg_state_home)) return paths_in(xdg_state_home, "/kr-signin");
  if (is_absolute(home)) return paths_in(home, "/.local/state/kr-signin");
  return std::nullopt;
}

}  // namespace kr
