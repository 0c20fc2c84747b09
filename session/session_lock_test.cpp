/*
 * Checks the session lock against a real file system: what opening it creates, how two holders
 * exclude each other, that a linked directory is refused, and which modes result under hostile
 * umasks. Each test takes its paths from its own scratch directory, opens the lock and then tries
 * to take it, since opening alone locks nothing. The umask test also saves a session and compares
 * the modes as one string.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "session/session_store.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::exists;
using testing::in_child;
using testing::mode_of;
using Attempt = SessionLock::Attempt;

TEST(SessionLock, CreatesTheDirectoryAndTheLockFile) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths("a/state");
  std::string cause;
  auto lock = SessionLock::open(paths, cause);
  ASSERT_TRUE(lock) << cause;
  EXPECT_EQ(paths.lock, lock->path());
  EXPECT_EQ(Attempt::kTaken, lock->try_take(cause)) << cause;
  EXPECT_EQ(0700u, mode_of(scratch.path() + "/a"));
  EXPECT_EQ(0700u, mode_of(paths.dir));
  EXPECT_EQ(0600u, mode_of(paths.lock));
  EXPECT_FALSE(exists(paths.file));
}

TEST(SessionLock, HeldByOneItIsBusyForAnotherUntilReleased) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths();
  std::string cause;
  std::optional<SessionLock> first = SessionLock::open(paths, cause);
  // Each open makes its own open file description, and flock conflicts between descriptions even
  // within one process, so no second process is needed.
  std::optional<SessionLock> second = SessionLock::open(paths, cause);
  ASSERT_TRUE(first && second) << cause;
  ASSERT_EQ(Attempt::kTaken, first->try_take(cause));
  EXPECT_EQ(Attempt::kBusy, second->try_take(cause));
  EXPECT_EQ(Attempt::kBusy, second->try_take(cause));
  // Destroying the lock closes its descriptor, which releases the flock.
  first.reset();
  EXPECT_EQ(Attempt::kTaken, second->try_take(cause));
}

TEST(SessionLock, LinkedDirectoryIsRefused) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths();
  testing::make_dir(scratch.path() + "/state");
  // The link leads to an existing directory, so the refusal comes from its being a link, not from
  // a missing target.
  ASSERT_EQ(0, ::symlink(scratch.path().c_str(), paths.dir.c_str()));
  std::string cause;
  EXPECT_FALSE(SessionLock::open(paths, cause));
  EXPECT_EQ("could not lock " + paths.lock + ": its directory is a symbolic link", cause);
}

// Every directory made for the session is 0700 and the files 0600 whatever
// the umask, for root and for a user whom permissions bind.
TEST(SessionLock, ModesWhateverTheUmask) {
  for (const bool as_root : {true, false}) {
    if (!as_root && ::geteuid() != 0) continue;  // the user already is one
    // 0177, 0277 and 0477 each take one owner bit (execute, write, read). Under 0277 a file
    // created 0600 starts as 0400, until fchmod restores it.
    for (const mode_t mask : {0000, 0022, 0177, 0277, 0477, 0777}) {
      SCOPED_TRACE(std::to_string(mask) + (as_root ? " as root" : " as an ordinary user"));
      testing::ScratchDir scratch;
      const std::string said = in_child([&]() -> std::string {
        if (!as_root) {
          // The order matters: once setuid has given up root, neither chown nor setgid would be
          // permitted.
          if (::chown(scratch.path().c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
              ::setuid(65534) != 0) {
            return "could not become uid 65534";
          }
        }
        ::umask(mask);
        const SessionPaths paths = scratch.paths("home/.local/state");
        std::string cause;
        std::optional<SessionLock> lock = SessionLock::open(paths, cause);
        if (!lock) return cause;
        if (lock->try_take(cause) != Attempt::kTaken) return cause;
        // Saved while the lock is held, as the temporary's fixed name requires.
        const StoreResult saved = save_session(paths, {1, "c", "h", "t", "s"});
        if (!saved.ok()) return saved.cause;
        std::string modes;
        for (const char* below :
             {"/home", "/home/.local", "/home/.local/state", "/home/.local/state/kr-signin"}) {
          modes += std::to_string(mode_of(scratch.path() + below)) + " ";
        }
        return modes + std::to_string(mode_of(paths.lock)) + " " +
               std::to_string(mode_of(paths.file));
      });
      EXPECT_EQ("448 448 448 448 384 384", said) << "0700 is 448, 0600 is 384";
    }
  }
}

}  // namespace
}  // namespace kr
