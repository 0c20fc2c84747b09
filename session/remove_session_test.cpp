/*
 * Runs remove_session and forget_session against real files in a scratch directory and checks both
 * the result and what is left on disk. The fixture makes only the parent directory, so each test
 * decides what stands in the place of the state directory, the session file, its temporary and the
 * lock file. Forgetting goes through a helper whose callback takes the lock in one attempt and can
 * record that it was asked to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "session/session_store.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::exists;
using testing::make_dir;
using testing::read_file;
using testing::write_file;
using Kind = ForgetResult::Kind;

// Not a session that would parse, which does not matter here: removal looks at the name, type and
// owner, not the content.
constexpr char kOld[] = "the old session, byte for byte\n";

class RemoveSession : public ::testing::Test {
 protected:
  RemoveSession() { make_dir(scratch_.path() + "/state"); }
  void put_old(mode_t mode = 0600) {
    if (!exists(paths_.dir)) make_dir(paths_.dir);
    write_file(paths_.file, kOld, mode);
  }
  std::string temp() const { return paths_.dir + "/" + session_temp_name(paths_); }
  // Forgets, taking the lock at once; waits tells whether the lock was asked for.
  ForgetResult forget(bool* waited = nullptr) {
    // The callback runs only once forget_session has found something to remove. It sets waited but
    // does not clear it, so a caller has to start from false.
    return forget_session(paths_, [&](SessionLock& lock, std::string& cause) {
      if (waited) *waited = true;
      EXPECT_EQ(paths_.lock, lock.path());
      // One attempt without a retry: a lock that is not taken makes forget_session return kFailed
      // with this cause.
      return lock.try_take(cause) == SessionLock::Attempt::kTaken;
    });
  }
  void expect_refused(const std::string& reason, const std::string& advice) {
    const ForgetResult result = forget();
    EXPECT_EQ(Kind::kRefused, result.kind);
    EXPECT_EQ(reason, result.reason);
    EXPECT_EQ(advice, result.advice);
  }

  testing::ScratchDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  SessionPaths paths_ = scratch_.paths();
};

TEST_F(RemoveSession, RemoveTellsWhetherThereWasOne) {
  RemoveResult result = remove_session(paths_);  // no directory
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.removed);
  put_old();
  result = remove_session(paths_);
  EXPECT_TRUE(result.ok && result.removed) << result.cause;
  EXPECT_FALSE(exists(paths_.file));
  // The directory exists now, so this takes the ENOENT path of unlinkat and not the early return
  // for an absent directory.
  result = remove_session(paths_);
  EXPECT_TRUE(result.ok && !result.removed);

  // A link in the file's place goes, what it leads to stays.
  const std::string target = scratch_.path() + "/target";
  write_file(target, kOld);
  ASSERT_EQ(0, ::symlink(target.c_str(), paths_.file.c_str()));
  result = remove_session(paths_);
  EXPECT_TRUE(result.ok && result.removed);
  EXPECT_EQ(kOld, read_file(target));
}

TEST_F(RemoveSession, RemoveDoesNotFollowALinkedDirectory) {
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  make_dir(elsewhere);
  write_file(elsewhere + "/session", kOld);
  // put_old was not called, so the directory's name is still free for the link.
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), paths_.dir.c_str()));
  const RemoveResult result = remove_session(paths_);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ("could not remove " + paths_.file + ": its directory is a symbolic link", result.cause);
  EXPECT_EQ(kOld, read_file(elsewhere + "/session"));
}

TEST_F(RemoveSession, ForgetRemovesTheFileAndALeftTemporaryButNeverTheLockFile) {
  bool waited = false;
  EXPECT_EQ(Kind::kNothingStored, forget(&waited).kind);
  EXPECT_FALSE(waited) << "no directory, nothing to wait for";
  EXPECT_FALSE(exists(paths_.dir)) << "nothing made";
  make_dir(paths_.dir);
  // An empty directory gets past the kAbsent return; here the check for the four names ends the
  // call before a lock file is opened.
  EXPECT_EQ(Kind::kNothingStored, forget(&waited).kind);
  EXPECT_FALSE(waited) << "nothing there, nothing to wait for";
  EXPECT_FALSE(exists(paths_.lock)) << "no lock file made";

  // Whatever its mode: a file of the user's own is theirs to remove.
  put_old(0644);
  write_file(temp(), "half");
  write_file(paths_.lock, "");
  struct stat before;
  ASSERT_EQ(0, ::stat(paths_.lock.c_str(), &before));
  EXPECT_EQ(Kind::kRemoved, forget(&waited).kind);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(exists(paths_.file));
  EXPECT_FALSE(exists(temp()));
  struct stat after;
  ASSERT_EQ(0, ::stat(paths_.lock.c_str(), &after));
  // Existence alone would also hold for a lock file removed and made again. The inode is compared
  // because a run holding the old file and one locking a new file would not exclude each other.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A temporary alone is no session, but goes too.
  write_file(temp(), "half");
  // The temporary is enough to go on to the lock and the removal, but the result depends on the
  // session file alone.
  EXPECT_EQ(Kind::kNothingStored, forget().kind);
  EXPECT_FALSE(exists(temp()));
}

TEST_F(RemoveSession, ForgetRemovesNothingWithoutTheLock) {
  // Without a file the call would return before it asks for the lock, and the callback would go
  // untested.
  put_old();
  const ForgetResult result = forget_session(paths_, [](SessionLock&, std::string& cause) {
    cause = "could not lock: held";
    return false;
  });
  EXPECT_EQ(Kind::kFailed, result.kind);
  EXPECT_EQ("could not lock: held", result.reason);
  EXPECT_EQ(kOld, read_file(paths_.file));
}

TEST_F(RemoveSession, ForgetRefusesWhatAReadRefuses) {
  // A link in the file's place: neither it nor what it leads to goes.
  const std::string target = scratch_.path() + "/target";
  write_file(target, kOld);
  make_dir(paths_.dir);
  ASSERT_EQ(0, ::symlink(target.c_str(), paths_.file.c_str()));
  expect_refused("it is a symbolic link",
                 "run rm " + paths_.file + " to remove the link (what it points to stays)");
  EXPECT_TRUE(exists(paths_.file));
  EXPECT_EQ(kOld, read_file(target));

  // That this unlink succeeds also shows the refused link was left in place; the rmdir and unlink
  // below do the same for the directory and the fifo.
  ASSERT_EQ(0, ::unlink(paths_.file.c_str()));
  make_dir(paths_.file);
  expect_refused("it is a directory",
                 "run rmdir " + paths_.file + " if it is empty, or move it away");
  ASSERT_EQ(0, ::rmdir(paths_.file.c_str()));
  ASSERT_EQ(0, ::mkfifo(paths_.file.c_str(), 0600));
  expect_refused("it is not a regular file", "run rm " + paths_.file);
  ASSERT_EQ(0, ::unlink(paths_.file.c_str()));

  // A directory that is a link is not followed.
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  make_dir(elsewhere);
  write_file(elsewhere + "/session", kOld);
  // The file is judged under the lock, so the refusals above left a lock file behind, and rmdir
  // takes only an empty directory.
  ASSERT_EQ(0, ::unlink(paths_.lock.c_str()));
  ASSERT_EQ(0, ::rmdir(paths_.dir.c_str()));
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), paths_.dir.c_str()));
  expect_refused("its directory is a symbolic link",
                 "run rm " + paths_.dir +
                     " to remove the link (what it points to stays); the next run makes the "
                     "directory");
  EXPECT_EQ(kOld, read_file(elsewhere + "/session"));
  // The directory is judged before the lock is opened, so nothing is made through the link.
  EXPECT_FALSE(exists(elsewhere + "/session.lock"));
}

TEST_F(RemoveSession, ForgetNeverRemovesAnotherUsersSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // Root included: the permission to unlink is not the owner's consent.
  put_old();
  // Any uid other than the effective one, 0 here, would do; the same number has to appear in the
  // advice.
  ASSERT_EQ(0, ::chown(paths_.file.c_str(), 65534, 65534));
  expect_refused("it is owned by another user",
                 "run rm " + paths_.file + " to remove it (it belongs to uid 65534)");
  EXPECT_EQ(kOld, read_file(paths_.file));

  // The first refusal came after the lock was taken and left its file. With it gone, the last
  // check can tell that the second refusal made none.
  ASSERT_EQ(0, ::unlink(paths_.lock.c_str()));
  ASSERT_EQ(0, ::chown(paths_.dir.c_str(), 65534, 65534));
  // The file still belongs to uid 65534 as well, but the directory is judged first, so its reason
  // is the one given.
  expect_refused("its directory is owned by another user",
                 "run kr-signin as that user (uid 65534)");
  EXPECT_EQ(kOld, read_file(paths_.file));
  EXPECT_FALSE(exists(paths_.lock)) << "nothing made in another user's directory";
}

}  // namespace
}  // namespace kr
