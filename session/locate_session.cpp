#include <string>

#include "session/session_store.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

constexpr size_t kMaxAccountName = 64;

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

SessionPaths paths_in(std::string base, const char* below, std::string_view account) {
  // "/state/" and "/state" name the same place; keep the printed path tidy.
  while (!base.empty() && base.back() == '/') base.pop_back();
  SessionPaths paths;
  paths.base = base;
  paths.dir = base + below;
  if (!account.empty()) paths.dir += "/accounts/" + std::string(account);
  paths.file = paths.dir + "/session";
  paths.lock = paths.dir + "/session.lock";
  paths.account = account;
  return paths;
}

}  // namespace

bool is_account_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxAccountName || !is_alnum(name[0])) return false;
  for (const char c : name) {
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::optional<SessionPaths> locate_session(const char* xdg_state_home, const char* home,
                                           std::string_view account) {
  // The XDG Base Directory rules: a relative value is invalid and ignored.
  if (is_absolute(xdg_state_home)) return paths_in(xdg_state_home, "/kr-signin", account);
  if (is_absolute(home)) {
    std::string base = home;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return paths_in(base + "/.local/state", "/kr-signin", account);
  }
  return std::nullopt;
}

}  // namespace kr
