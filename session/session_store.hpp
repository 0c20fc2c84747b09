// The stored session of a --remember run: where its file lives, whether it is
// safe to read, reading it, replacing it atomically, removing it, and the lock
// that makes concurrent runs renew one after the other. POSIX only; nothing
// here knows of HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "records/field.hpp"

namespace kr {

// The file's one JSON object, members in this order.
struct StoredSession {
  int64_t version = 0;
  std::string client_id;
  std::string identity_host;
  std::string refresh_token;
  std::string saved_at;  // RFC 3339, UTC, seconds, "Z"

  static constexpr auto fields() {
    return std::make_tuple(field("version", &StoredSession::version),
                           field("client_id", &StoredSession::client_id),
                           field("identity_host", &StoredSession::identity_host),
                           field("refresh_token", &StoredSession::refresh_token),
                           field("saved_at", &StoredSession::saved_at));
  }
};
inline constexpr int64_t kSessionVersion = 1;
// The most a session file may hold: the reader takes no larger one, so the
// writer writes none. A session is about 200 bytes; a refresh token of tens of
// KiB still fits.
inline constexpr size_t kMaxSessionBytes = 64 * 1024;

struct SessionPaths {
  std::string dir;   // .../kr-signin
  std::string file;  // .../kr-signin/session
  std::string lock;  // .../kr-signin/session.lock
};

// $XDG_STATE_HOME/kr-signin when that is an absolute path, else
// $HOME/.local/state/kr-signin when HOME is; nullopt when neither is. The
// arguments are the variables' values, nullptr when unset.
std::optional<SessionPaths> locate_session(const char* xdg_state_home, const char* home);

// "2026-12-20T18:31:35Z"; empty for a time outside the years 0000 to 9999.
std::string rfc3339_utc(std::time_t when);

struct SessionRead {
  enum class Kind {
    kAbsent,   // no file (nor directory): nothing stored
    kUsable,   // a session of this build: session is filled
    kIgnored,  // a file, but not a session of this build: reason says why
    kUnsafe,   // not safe to read (symbolic link, another owner, group or
               // others may access it): no byte of it was read; reason says why
    kFailed,   // could not be read (permission, I/O error): reason has the
               // cause, as "could not read <path>: Permission denied"
  };
  Kind kind = Kind::kAbsent;
  StoredSession session;
  std::string reason;  // plain words, no secret: "it is a symbolic link"
};

// Checks the directory and the file, then reads and judges the file against
// this build's client id and identity host.
SessionRead read_session(const SessionPaths& paths, std::string_view client_id,
                         std::string_view identity_host);

struct StoreResult {
  enum class Kind {
    kSaved,
    kFailed,    // cause: what failed, in plain words with strerror
    kTooLarge,  // nothing written: the file would be over kMaxSessionBytes; cause says so
  };
  Kind kind = Kind::kSaved;
  std::string cause;
  bool ok() const { return kind == Kind::kSaved; }
};

// Creates the directory (and missing parents, 0700) when needed, writes the
// session beside the old file (created exclusively, 0600), flushes it, renames
// it over the old one and flushes the directory. On failure the old file is as
// it was and no temporary file is left; the one exception is a directory that
// could not be flushed after the rename ("could not flush <dir>: ..."): the
// new file is in place then, but may not survive a crash. The temporary has a
// fixed name (session_temp_name), so saves must be made holding SessionLock.
StoreResult save_session(const SessionPaths& paths, const StoredSession& session);
// Whether save_session could write now, tried as it would: the directory
// opened (made when missing) and the temporary created and removed again.
// Made before spending what could not then be saved; held under SessionLock.
StoreResult check_save(const SessionPaths& paths);
// "session.new": the temporary's name in the directory.
std::string session_temp_name(const SessionPaths& paths);

// Removes the session file; removed tells whether there was one.
struct RemoveResult {
  bool ok = true;
  bool removed = false;
  std::string cause;
};
RemoveResult remove_session(const SessionPaths& paths);
// --forget: the session file, a temporary a killed save left behind, and the
// lock file. removed tells whether there was a session file. Neither function
// follows a directory that is a symbolic link.
RemoveResult forget_session(const SessionPaths& paths);

// An exclusive flock on the lock file, held until destruction. Creating the
// lock file creates the directory as save_session does.
class SessionLock {
 public:
  static std::optional<SessionLock> acquire(const SessionPaths& paths, std::string& cause);
  SessionLock(SessionLock&& other) noexcept;
  SessionLock& operator=(SessionLock&&) = delete;
  SessionLock(const SessionLock&) = delete;
  ~SessionLock();

 private:
  explicit SessionLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kr
