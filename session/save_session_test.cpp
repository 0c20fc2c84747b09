#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "json/json_writer.hpp"
#include "session/session_store.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::exists;
using testing::in_child;
using testing::make_dir;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

constexpr char kOld[] = "the old session, byte for byte\n";

StoredSession stored(std::string token = "M.R3_new-refresh") {
  return {1, "client-1", "login.example", std::move(token), "2026-12-20T18:31:35Z",
          "5f3c0e9a1b2d4c6e8f0a1b2c3d4e5f60"};
}

class SaveSession : public ::testing::Test {
 protected:
  SaveSession() { make_dir(scratch_.path() + "/state"); }
  void put_old() {
    if (!exists(paths_.dir)) make_dir(paths_.dir);
    write_file(paths_.file, kOld);
  }
  std::string temp() const { return paths_.dir + "/" + session_temp_name(paths_); }

  testing::ScratchDir scratch_;
  SessionPaths paths_ = scratch_.paths();
};

TEST_F(SaveSession, WritesTheMembersInOrderInA0600FileInA0700Directory) {
  // Every missing parent is made, and the umask cannot widen what is made.
  const SessionPaths deep = scratch_.paths("a/b");
  const mode_t umask_before = ::umask(0);
  const StoreResult result = save_session(deep, stored());
  ::umask(umask_before);
  ASSERT_TRUE(result.ok()) << result.cause;
  EXPECT_EQ(R"({"version":1,"client_id":"client-1","identity_host":"login.example",)"
            R"("refresh_token":"M.R3_new-refresh","saved_at":"2026-12-20T18:31:35Z",)"
            R"("session_id":"5f3c0e9a1b2d4c6e8f0a1b2c3d4e5f60"})",
            read_file(deep.file));
  EXPECT_EQ(0600u, mode_of(deep.file));
  for (const std::string& dir : {scratch_.path() + "/a", scratch_.path() + "/a/b", deep.dir}) {
    EXPECT_EQ(0700u, mode_of(dir)) << dir;
  }
  EXPECT_FALSE(exists(deep.dir + "/" + session_temp_name(deep)));
  // A umask that takes the owner's bits does not make it 0400 either.
  ::umask(0377);
  ASSERT_TRUE(save_session(deep, stored()).ok());
  ::umask(umask_before);
  EXPECT_EQ(0600u, mode_of(deep.file));
}

TEST_F(SaveSession, ReplacesTheOldFileAndReadsBack) {
  put_old();
  ASSERT_EQ(0, ::chmod(paths_.file.c_str(), 0644));
  // An existing directory keeps the mode it has.
  ASSERT_EQ(0, ::chmod(paths_.dir.c_str(), 0750));
  const std::string token = "tricky \" \\ <&> \t\x01 \xC3\xA9 token";
  ASSERT_TRUE(save_session(paths_, stored(token)).ok());
  EXPECT_EQ(0600u, mode_of(paths_.file));
  EXPECT_EQ(0750u, mode_of(paths_.dir));
  EXPECT_FALSE(exists(temp()));
  ASSERT_EQ(0, ::chmod(paths_.dir.c_str(), 0700));
  const SessionRead back = read_session(paths_, "client-1", "login.example");
  ASSERT_EQ(SessionRead::Kind::kUsable, back.kind) << back.reason;
  EXPECT_EQ(token, back.session.refresh_token);
  EXPECT_EQ("2026-12-20T18:31:35Z", back.session.saved_at);
}

TEST_F(SaveSession, LeftoverTemporaryIsReplacedNotFollowed) {
  put_old();
  // A link under the temporary's name must not be written through.
  const std::string victim = scratch_.path() + "/victim";
  write_file(victim, "victim");
  ASSERT_EQ(0, ::symlink(victim.c_str(), temp().c_str()));
  ASSERT_TRUE(save_session(paths_, stored()).ok());
  EXPECT_EQ("victim", read_file(victim));
  EXPECT_FALSE(exists(temp()));
  EXPECT_NE(std::string::npos, read_file(paths_.file).find("M.R3_new-refresh"));
}

// What every failed save must leave: the old file as it was, no temporary.
void expect_untouched(const SessionPaths& paths, const std::string& temp) {
  EXPECT_EQ(kOld, read_file(paths.file));
  EXPECT_EQ(0600u, mode_of(paths.file));
  EXPECT_FALSE(exists(temp));
}

TEST_F(SaveSession, WritesNoFileTheReaderWouldRefuseAsTooLarge) {
  put_old();
  // The members around the token, so the file can be sized to the byte.
  const size_t around = to_json(stored("")).size();
  const std::string at_limit(kMaxSessionBytes - around, 'R');
  ASSERT_TRUE(save_session(paths_, stored(at_limit)).ok());
  const SessionRead back = read_session(paths_, "client-1", "login.example");
  ASSERT_EQ(SessionRead::Kind::kUsable, back.kind) << back.reason;
  EXPECT_EQ(at_limit, back.session.refresh_token);

  write_file(paths_.file, kOld);
  const StoreResult over = save_session(paths_, stored(at_limit + "R"));
  EXPECT_EQ(StoreResult::Kind::kTooLarge, over.kind);
  EXPECT_EQ("the file would be " + std::to_string(kMaxSessionBytes + 1) +
                " bytes, over the limit of " + std::to_string(kMaxSessionBytes),
            over.cause);
  expect_untouched(paths_, temp());
}

TEST_F(SaveSession, CheckTriesTheTemporaryAndLeavesNothing) {
  put_old();
  write_file(temp(), "left by a killed run");
  ASSERT_TRUE(check_save(paths_).ok());
  expect_untouched(paths_, temp());
  // A directory that takes no new file fails the check as it would the save.
  make_dir(temp());
  const StoreResult result = check_save(paths_);
  EXPECT_EQ(StoreResult::Kind::kFailed, result.kind);
  EXPECT_EQ("could not remove " + temp() + ": " + std::strerror(EISDIR), result.cause);
  EXPECT_EQ(kOld, read_file(paths_.file));
}

TEST_F(SaveSession, FileSizeLimitFailsTheWriteMidway) {
  put_old();
  // Past the limit a write is cut short, then fails with EFBIG; the process
  // would be killed by SIGXFSZ were it not ignored. The save finds it before
  // it writes; a save prepared for less than it then writes meets it midway.
  const std::string cause = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string out = save_session(paths_, stored()).cause;
    PreparedSave prepared(paths_, 16);
    if (!prepared.ready().ok()) return "not ready: " + prepared.ready().cause;
    return out + "\n" + prepared.save(stored()).cause;
  });
  const size_t size = to_json(stored()).size();
  EXPECT_EQ("could not write " + paths_.file + ": the file-size limit (ulimit -f) is 16 bytes, " +
                "below the " + std::to_string(size) + " bytes the save may write\n" +
                "could not write " + paths_.file + ": " + std::strerror(EFBIG) +
                " (the limit is 16 bytes)",
            cause);
  expect_untouched(paths_, temp());
}

TEST_F(SaveSession, PreparedBeforeTheDescriptorsRunOut) {
  put_old();
  // Ready, the save needs no new descriptor: none left is no matter.
  const std::string said = in_child([&] {
    PreparedSave prepared(paths_, kMaxSessionBytes);
    if (!prepared.ready().ok()) return "not ready: " + prepared.ready().cause;
    std::vector<int> taken;
    for (int fd = 0; fd >= 0;) {
      fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) taken.push_back(fd);
    }
    const StoreResult saved = prepared.save(stored());
    for (int fd : taken) ::close(fd);
    return saved.ok() ? std::string("saved") : saved.cause;
  });
  EXPECT_EQ("saved", said);
  EXPECT_EQ(to_json(stored()), read_file(paths_.file));
  EXPECT_FALSE(exists(temp()));
  // Without descriptors to prepare with, the line says which limit it met.
  const std::string cause = in_child([&] {
    const rlimit limit{3, 3};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return PreparedSave(paths_, 0).ready().cause;
  });
  EXPECT_EQ("could not open " + scratch_.path() + "/state: " + std::strerror(EMFILE) +
                " (the limit is 3)",
            cause);
}

TEST(RenewalSizeBound, RoomForARotatedToken) {
  const std::string token(700, 'T');
  const size_t file = to_json(stored(token)).size();
  EXPECT_EQ(file + 4096, renewal_size_bound(stored(token)));
  const std::string long_token(20000, 'T');
  EXPECT_EQ(to_json(stored(long_token)).size() + 20000, renewal_size_bound(stored(long_token)));
  EXPECT_EQ(kMaxSessionBytes, renewal_size_bound(stored(std::string(40000, 'T'))));
}

TEST_F(SaveSession, FileSystemThatRefusesTheWriteKeepsTheOldFile) {
  // A small tmpfs in a mount namespace of the child's own: as root, permissions
  // alone would not stop the write. Everything is judged inside, before it goes.
  make_dir(paths_.dir);
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    const testing::InTmpfs got =
        testing::with_tmpfs(paths_.dir, "size=64k,mode=0700", [&]() -> std::string {
          write_file(paths_.file, kOld);
          if (read_only) {
            if (::mount(nullptr, paths_.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) !=
                0) {
              return std::string("remount: ") + std::strerror(errno);
            }
          } else {
            const int fill = ::open((paths_.dir + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'x');
            while (::write(fill, block.data(), block.size()) > 0) {
            }
            ::close(fill);
          }
          // An empty file still fits on a full disk: only the save finds it full.
          const StoreResult checked = check_save(paths_);
          if (checked.ok() == read_only)
            return "check: " + (checked.ok() ? "passed" : checked.cause);
          const StoreResult result = save_session(paths_, stored());
          std::string out = result.ok() ? "saved" : result.cause;
          if (read_file(paths_.file) != kOld) out += "; old file changed";
          if (exists(temp())) out += "; temporary left";
          return out;
        });
    if (!got.skip.empty()) GTEST_SKIP() << "no tmpfs of the test's own: " << got.skip;
    EXPECT_EQ("could not write " + paths_.file + ": " + std::strerror(read_only ? EROFS : ENOSPC),
              got.said);
  }
  // Nothing of the tmpfs outlives the child.
  EXPECT_FALSE(exists(paths_.file));
}

TEST_F(SaveSession, DirectoriesInTheWay) {
  make_dir(paths_.dir);
  make_dir(paths_.file);
  StoreResult result = save_session(paths_, stored());
  EXPECT_FALSE(result.ok());
  EXPECT_EQ("could not write " + paths_.file + ": " + std::strerror(EISDIR), result.cause);
  EXPECT_FALSE(exists(temp()));

  // A directory under the temporary's name is not a leftover to remove.
  ASSERT_EQ(0, ::rmdir(paths_.file.c_str()));
  write_file(paths_.file, kOld);
  make_dir(temp());
  result = save_session(paths_, stored());
  EXPECT_EQ("could not remove " + temp() + ": " + std::strerror(EISDIR), result.cause);
  EXPECT_EQ(kOld, read_file(paths_.file));
}

TEST_F(SaveSession, UnusableDirectoryIsRefused) {
  // A link for the directory is not written through.
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  make_dir(elsewhere);
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), paths_.dir.c_str()));
  StoreResult result = save_session(paths_, stored());
  EXPECT_EQ("could not write " + paths_.file + ": its directory is a symbolic link", result.cause);
  EXPECT_FALSE(exists(elsewhere + "/session"));
  EXPECT_FALSE(exists(elsewhere + "/" + session_temp_name(paths_)));

  // A file where the directory, or one of its parents, should be.
  ASSERT_EQ(0, ::unlink(paths_.dir.c_str()));
  write_file(paths_.dir, "x");
  result = save_session(paths_, stored());
  EXPECT_EQ("could not open " + paths_.dir + ": Not a directory", result.cause);
  const SessionPaths below_file = scratch_.paths("state/kr-signin/deeper");
  result = save_session(below_file, stored());
  // The state home itself is what cannot be opened there.
  EXPECT_EQ("could not open " + below_file.base + ": Not a directory", result.cause);
  EXPECT_EQ("x", read_file(paths_.dir));
}

TEST_F(SaveSession, DirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  make_dir(paths_.dir);
  ASSERT_EQ(0, ::chown(paths_.dir.c_str(), 65534, static_cast<gid_t>(-1)));
  const StoreResult result = save_session(paths_, stored());
  EXPECT_EQ("could not write " + paths_.file + ": its directory is owned by another user",
            result.cause);
  EXPECT_FALSE(exists(paths_.file));
}

// What the kept Xbox Live tokens are tied to: a new one for each session.
TEST(NewSessionId, RandomHexOfSixteenBytes) {
  const std::string a = new_session_id();
  const std::string b = new_session_id();
  EXPECT_EQ(32u, a.size());
  EXPECT_EQ(std::string::npos, a.find_first_not_of("0123456789abcdef"));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kr
