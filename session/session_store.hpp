// The stored session of a --remember run: where its file lives, whether it is
// safe to read, reading it, replacing it atomically, removing it, and the lock
// that makes concurrent runs renew one after the other. POSIX only; nothing
// here knows of HTTP.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/field.hpp"
#include "session/unique_fd.hpp"

namespace kr {

// The file's one JSON object, members in this order.
struct StoredSession {
  int64_t version = 0;
  std::string client_id;
  std::string identity_host;
  std::string refresh_token;
  std::string saved_at;  // RFC 3339, UTC, seconds, "Z"
  // Random, made at the code sign-in and kept through every renewal: what
  // the kept Xbox Live tokens name as theirs. Not derived from any secret.
  std::string session_id = "";

  static constexpr auto fields() {
    return std::make_tuple(field("version", &StoredSession::version),
                           field("client_id", &StoredSession::client_id),
                           field("identity_host", &StoredSession::identity_host),
                           field("refresh_token", &StoredSession::refresh_token),
                           field("saved_at", &StoredSession::saved_at),
                           field("session_id", &StoredSession::session_id));
  }
};
// 128 random bits as 32 lower-case hex digits; empty when the system gives
// no randomness.
std::string new_session_id();
inline constexpr int64_t kSessionVersion = 1;
// The most a session file may hold: the reader takes no larger one, so the
// writer writes none. A session is about 200 bytes; a refresh token of tens of
// KiB still fits.
inline constexpr size_t kMaxSessionBytes = 64 * 1024;

struct SessionPaths {
  // The state home, as the environment names it (links in it followed): every
  // directory from here down to dir is the tool's and is never followed.
  std::string base;
  std::string dir;      // <base>/kr-signin, or <base>/kr-signin/accounts/<account>
  std::string file;     // <dir>/session
  std::string lock;     // <dir>/session.lock
  std::string account;  // empty: the one session kept without an account name
};

// An account name (KR_SIGNIN_ACCOUNT): 1 to 64 of A-Z a-z 0-9 . _ -, the first
// a letter or digit, so that it is one path component and never a hidden one.
bool is_account_name(std::string_view name);

// $XDG_STATE_HOME/kr-signin when that is an absolute path, else
// $HOME/.local/state/kr-signin when HOME is; nullopt when neither is. The
// arguments are the variables' values, nullptr when unset. An account, empty
// or one that is_account_name accepts, has its own directory below that:
// accounts/<account>.
std::optional<SessionPaths> locate_session(const char* xdg_state_home, const char* home,
                                           std::string_view account = {});

// "2026-12-20T18:31:35Z"; empty for a time outside the years 0000 to 9999.
std::string rfc3339_utc(std::time_t when);

struct SessionRead {
  enum class Kind {
    kAbsent,   // no file (nor directory): nothing stored
    kUsable,   // a session of this build: session is filled
    kIgnored,  // a file, but not a session of this build: reason says why
    kUnsafe,   // not safe to read (symbolic link, another owner, group or
               // others may access it): no byte of it was read; reason says
               // why and advice what fixes it
    kFailed,   // could not be read (permission, I/O error): reason has the
               // cause, as "could not read <path>: Permission denied"
  };
  Kind kind = Kind::kAbsent;
  StoredSession session;
  std::string reason;  // plain words, no secret: "it is a symbolic link"
  std::string advice;  // kUnsafe: "run rm <path> to remove the link (...)"
  struct {
    dev_t device = 0;
    ino_t inode = 0;
  } file;  // the file read, for still_stored
};

// Checks the directory and the file, then reads and judges the file against
// this build's client id and identity host.
SessionRead read_session(const SessionPaths& paths, std::string_view client_id,
                         std::string_view identity_host);

// Under the lock: whether the file read is still the session file, so a
// renewal does not bring back a session removed in the meantime.
bool still_stored(const SessionPaths& paths, const SessionRead& read);

struct StoreResult {
  enum class Kind {
    kSaved,
    kFailed,    // cause: what failed, in plain words with strerror
    kTooLarge,  // nothing written: the file would be over kMaxSessionBytes; cause says so
    // The new file is in place, but its directory could not be flushed, so a
    // crash may still bring the old one back; cause: "could not flush <dir>: ..."
    kNotFlushed,
  };
  Kind kind = Kind::kSaved;
  std::string cause;
  bool ok() const { return kind == Kind::kSaved; }
};

// The most bytes a renewal of current may have to save: its file with room
// for a rotated refresh token twice as long, or 4 KiB longer, whichever is
// more; never over kMaxSessionBytes, which no save exceeds.
size_t renewal_size_bound(const StoredSession& current);

// "session.new": the temporary's name in the directory.
std::string session_temp_name(const SessionPaths& paths);

// A save made ready before what it will keep is spent: the directory opened
// (made when missing), the temporary created (exclusively, 0600) and held
// open, and the file-size limit (RLIMIT_FSIZE) checked against most_bytes. The
// save then needs no new descriptor, whatever the grant's connection took
// meanwhile. The temporary has a fixed name (session_temp_name), so a save is
// prepared and made holding SessionLock; it is removed again unless saved.
class PreparedSave {
 public:
  PreparedSave(const SessionPaths& paths, size_t most_bytes);
  PreparedSave(const PreparedSave&) = delete;
  PreparedSave& operator=(const PreparedSave&) = delete;
  ~PreparedSave();

  // kSaved when ready; else what save_session would have met, and nothing is left.
  const StoreResult& ready() const { return ready_; }
  // Whether the file read is still the session file, looked up in the
  // directory held: a renewal does not bring back a session removed meanwhile.
  bool still_holds(const SessionRead& read) const;
  // Once, when ready: writes the session into the temporary, flushes it,
  // renames it over the old file and flushes the directory. On failure the
  // old file is as it was, but for kNotFlushed.
  StoreResult save(const StoredSession& session);
  // The same for bytes of any file kept beside the session (paths.file).
  StoreResult write(std::string_view bytes);
  // Where the temporary is while ready: for removing it on a way out that
  // runs no destructor.
  int dir_fd() const { return dir_.get(); }
  std::string temp_name() const { return session_temp_name(paths_); }

 private:
  SessionPaths paths_;
  StoreResult ready_;
  UniqueFd dir_;
  UniqueFd temp_;
  bool created_ = false;
  bool renamed_ = false;
};

// A PreparedSave for the session's own size, and its save: the directory
// (and missing parents, 0700) made when needed. On failure the old file is as
// it was and no temporary file is left, but for kNotFlushed.
StoreResult save_session(const SessionPaths& paths, const StoredSession& session);
// The same atomic replace for any file of the directory: paths.file gets
// bytes, by way of session_temp_name(paths). Under SessionLock.
StoreResult replace_file(const SessionPaths& paths, std::string_view bytes);
// Whether save_session could write now, tried as it would: the directory
// opened (made when missing) and the temporary created and removed again.
StoreResult check_save(const SessionPaths& paths);

// Removes the session file; removed tells whether there was one.
struct RemoveResult {
  bool ok = true;
  bool removed = false;
  std::string cause;
};
RemoveResult remove_session(const SessionPaths& paths);

// An exclusive flock on the lock file, held from a try_take that took it
// until destruction. The lock file is never removed (it holds nothing), so
// every run locks the same file.
class SessionLock {
 public:
  // Opens the lock file, creating it (0600) and, as save_session does, its
  // directory when missing; not yet locked.
  static std::optional<SessionLock> open(const SessionPaths& paths, std::string& cause);
  // The same inside a directory already open and checked.
  static std::optional<SessionLock> open_in(int dir_fd, const SessionPaths& paths,
                                            std::string& cause);

  enum class Attempt { kTaken, kBusy, kFailed };
  // One try that does not wait; kFailed sets cause.
  Attempt try_take(std::string& cause);
  const std::string& path() const { return path_; }

  SessionLock(SessionLock&& other) noexcept;
  SessionLock& operator=(SessionLock&&) = delete;
  SessionLock(const SessionLock&) = delete;
  ~SessionLock();

 private:
  SessionLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Takes an opened lock, waiting as the caller sees fit; false with cause set
// when it was not taken.
using LockWaiter = std::function<bool(SessionLock& lock, std::string& cause)>;

struct ForgetResult {
  enum class Kind {
    kRemoved,        // the session file and any temporary a killed save left
    kNothingStored,  // no session file (nor directory)
    kRefused,        // what a --remember run refuses: reason and advice say why
    kFailed,         // reason is the cause: "could not remove <path>: ..."
  };
  Kind kind = Kind::kNothingStored;
  std::string reason;
  std::string advice;
};
// --forget: under the lock (taken with wait), removes a regular file of the
// effective user's whatever its mode; refuses a link, a directory or another
// user's file, and a directory that is a link or another user's. Never
// removes the lock file and never follows a directory that is a link.
ForgetResult forget_session(const SessionPaths& paths, const LockWaiter& wait);

}  // namespace kr
