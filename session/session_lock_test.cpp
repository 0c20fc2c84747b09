#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "session/session_store.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::exists;
using testing::mode_of;

// True when fd becomes readable within ms.
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(SessionLock, CreatesTheDirectoryAndTheLockFile) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths("a/state");
  std::string cause;
  const auto lock = SessionLock::acquire(paths, cause);
  ASSERT_TRUE(lock) << cause;
  EXPECT_EQ(0700u, mode_of(scratch.path() + "/a"));
  EXPECT_EQ(0700u, mode_of(paths.dir));
  EXPECT_EQ(0600u, mode_of(paths.lock));
  EXPECT_FALSE(exists(paths.file));
}

void on_signal(int) {}

TEST(SessionLock, SecondAcquireWaitsForTheFirst) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths();
  int go[2], took[2];
  ASSERT_EQ(0, ::pipe(go));
  ASSERT_EQ(0, ::pipe(took));
  // The child is forked before the lock is taken, so it holds no descriptor
  // of the parent's lock.
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    // A signal whose handler returns interrupts flock; the wait goes on.
    struct sigaction action = {};
    action.sa_handler = on_signal;
    ::sigaction(SIGUSR1, &action, nullptr);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    std::string cause;
    const auto lock = SessionLock::acquire(paths, cause);
    (void)!::write(took[1], lock ? "L" : "F", 1);
    ::_exit(0);
  }
  std::string cause;
  std::optional<SessionLock> lock = SessionLock::acquire(paths, cause);
  ASSERT_TRUE(lock) << cause;
  ASSERT_EQ(1, ::write(go[1], "g", 1));
  EXPECT_FALSE(readable_within(took[0], 200));
  for (int i = 0; i < 3; ++i) {
    ::kill(child, SIGUSR1);
    EXPECT_FALSE(readable_within(took[0], 20));
  }
  lock.reset();
  ASSERT_TRUE(readable_within(took[0], 5000));
  char byte = 0;
  EXPECT_EQ(1, ::read(took[0], &byte, 1));
  EXPECT_EQ('L', byte);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const int fd : {go[0], go[1], took[0], took[1]}) ::close(fd);
}

TEST(SessionLock, LinkedDirectoryIsRefused) {
  testing::ScratchDir scratch;
  const SessionPaths paths = scratch.paths();
  testing::make_dir(scratch.path() + "/state");
  ASSERT_EQ(0, ::symlink(scratch.path().c_str(), paths.dir.c_str()));
  std::string cause;
  EXPECT_FALSE(SessionLock::acquire(paths, cause));
  EXPECT_EQ("could not lock " + paths.lock + ": its directory is a symbolic link", cause);
}

}  // namespace
}  // namespace kr
