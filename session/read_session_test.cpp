#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "json/json_writer.hpp"
#include "session/session_store.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::in_child;
using testing::make_dir;
using testing::write_file;
using Kind = SessionRead::Kind;

constexpr char kClient[] = "client-1";
constexpr char kHost[] = "login.example";
constexpr char kToken[] = "M.R3_secret-refresh";

// The baseline the reader accepts: its version, client id and host match what read passes in.
// Values follow StoredSession's member order.
StoredSession stored() { return {1, kClient, kHost, kToken, "2026-12-20T18:31:35Z"}; }

class ReadSession : public ::testing::Test {
 protected:
  ReadSession() { make_dir(scratch_.path() + "/state"); }
  // The session directory (0700) with a new file holding bytes: an earlier one
  // may be read-only, which only root could open for writing.
  void put(std::string_view bytes, mode_t mode = 0600) {
    if (!testing::exists(paths_.dir)) make_dir(paths_.dir);
    ::unlink(paths_.file.c_str());
    write_file(paths_.file, bytes, mode);
  }
  SessionRead read() { return read_session(paths_, kClient, kHost); }
  void expect(Kind kind, const std::string& reason, const std::string& advice = "") {
    const SessionRead got = read();
    EXPECT_EQ(kind, got.kind);
    EXPECT_EQ(reason, got.reason);
    EXPECT_EQ(advice, got.advice);
    // Only a usable session hands anything over.
    EXPECT_EQ("", got.session.refresh_token);
  }

  // Declared before paths_, whose initializer calls it; members are initialized in declaration
  // order.
  testing::ScratchDir scratch_;
  SessionPaths paths_ = scratch_.paths();
};

TEST_F(ReadSession, AbsentWithoutDirectoryOrFile) {
  expect(Kind::kAbsent, "");
  make_dir(paths_.dir);
  // The directory now opens and it is the file that is missing; both cases give the same answer.
  expect(Kind::kAbsent, "");
}

TEST_F(ReadSession, UsableSessionOfThisBuild) {
  put(to_json(stored()));
  const SessionRead got = read();
  ASSERT_EQ(Kind::kUsable, got.kind);
  EXPECT_EQ("", got.reason);
  EXPECT_EQ(1, got.session.version);
  EXPECT_EQ(kClient, got.session.client_id);
  EXPECT_EQ(kHost, got.session.identity_host);
  EXPECT_EQ(kToken, got.session.refresh_token);
  EXPECT_EQ("2026-12-20T18:31:35Z", got.session.saved_at);

  // Owner-only modes other than 0600 are safe too.
  for (const mode_t mode : {0400, 0700}) {
    // The reader tests only the group and other bits, 077: 0400 and 0700 both leave 0 there.
    put(to_json(stored()), mode);
    EXPECT_EQ(Kind::kUsable, read().kind) << std::oct << mode;
  }
}

// Follows the reader's order of checks: JSON object, version, client id, host, token. A row passes
// the checks before the one it names, so its reason shows which check stopped it. A version
// written as "1" or 1.0 counts as none, since only an integer fills the field.
TEST_F(ReadSession, NotASessionOfThisBuildIsIgnored) {
  // Valid members without braces or a version, so in the rows that use it the version or the
  // framing alone decides.
  const std::string rest =
      R"("client_id":"client-1","identity_host":"login.example","refresh_token":"rt")";
  struct Case {
    std::string body;
    std::string reason;
  };
  const Case cases[] = {
      {"", "it is not a JSON object"},
      {"  \n", "it is not a JSON object"},
      {"[]", "it is not a JSON object"},
      {"null", "it is not a JSON object"},
      {R"("{}")", "it is not a JSON object"},
      {"{", "it is not a JSON object"},
      {R"({"version":1,)" + rest + "} x", "it is not a JSON object"},
      {"{" + rest + "}", "it has no version number"},
      {R"({"version":"1",)" + rest + "}", "it has no version number"},
      {R"({"version":1.0,)" + rest + "}", "it has no version number"},
      {R"({"version":2,)" + rest + "}", "it has version 2, not 1"},
      {R"({"version":0,)" + rest + "}", "it has version 0, not 1"},
      {R"({"version":-1,)" + rest + "}", "it has version -1, not 1"},
      {R"({"version":1,"client_id":"client-2","identity_host":"login.example","refresh_token":"rt"})",
       "it was saved by another build (another client id)"},
      {R"({"version":1,"identity_host":"login.example","refresh_token":"rt"})",
       "it was saved by another build (another client id)"},
      {R"({"version":1,"client_id":"client-1","identity_host":"login.example.org","refresh_token":"rt"})",
       "it was saved by another build (another identity host)"},
      {R"({"version":1,"client_id":"client-1","identity_host":"login.example"})",
       "it holds no refresh token"},
      {R"({"version":1,"client_id":"client-1","identity_host":"login.example","refresh_token":""})",
       "it holds no refresh token"},
      {R"({"version":1,"client_id":"client-1","identity_host":"login.example","refresh_token":null})",
       "it holds no refresh token"},
      {R"({"version":1,"client_id":"client-1","identity_host":"login.example","refresh_token":7})",
       "it holds no refresh token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    put(c.body);
    expect(Kind::kIgnored, c.reason);
  }
}

TEST_F(ReadSession, HostileContents) {
  // Left open after a comma; a row adds its last members and the closing brace.
  const std::string head =
      R"({"version":1,"client_id":"client-1","identity_host":"login.example",)";
  // The object around it adds one level, so this nests 9999 deep and is accepted, while too_deep
  // reaches 10002 and is refused.
  const std::string deep_ok = std::string(9998, '[') + std::string(9998, ']');
  const std::string too_deep = std::string(10001, '[') + std::string(10001, ']');
  struct Case {
    std::string body;
    Kind kind;
    std::string reason_or_token;  // the reason, or the token read
  };
  const Case cases[] = {
      {head + R"("refresh_token":"rt"})" + std::string(1, '\0'), Kind::kIgnored,
       "it is not a JSON object"},
      {head + "\"refresh_token\":\"r" + '\0' + "t\"}", Kind::kIgnored, "it is not a JSON object"},
      {"\xEF\xBB\xBF" + head + R"("refresh_token":"rt"})", Kind::kIgnored,
       "it is not a JSON object"},
      {head + R"("refresh_token":"rt","x":)" + too_deep + "}", Kind::kIgnored,
       "it is not a JSON object"},
      {R"({"version":100000000000000000000000,"client_id":"client-1"})", Kind::kIgnored,
       "it has no version number"},
      {R"({"version":1e999})", Kind::kIgnored, "it has no version number"},
      {R"({"version":9223372036854775807})", Kind::kIgnored,
       "it has version 9223372036854775807, not 1"},
      {R"({"version":1,"version":2})", Kind::kIgnored, "it has version 2, not 1"},
      {R"({"version":1,"client_id":"client-1\u0000","identity_host":"login.example"})",
       Kind::kIgnored, "it was saved by another build (another client id)"},
      {"{\"version\":1,\"client_id\":\"client-\xFF\"}", Kind::kIgnored,
       "it was saved by another build (another client id)"},
      {head + R"("refresh_token":{"refresh_token":"inner"}})", Kind::kIgnored,
       "it holds no refresh token"},
      {head + R"("refresh_token":["rt"]})", Kind::kIgnored, "it holds no refresh token"},
      // What the reader makes of odd but well-formed input: a token to try.
      {head + R"("x":)" + deep_ok + R"(,"refresh_token":"rt"})", Kind::kUsable, "rt"},
      {head + R"("refresh_token":"a","refresh_token":"b"})", Kind::kUsable, "b"},
      {head + R"("refresh_token":"r\u0000t"})", Kind::kUsable, std::string("r\0t", 3)},
      {head + "\"refresh_token\":\"r\xFFt\"}", Kind::kUsable, "r\xEF\xBF\xBDt"},
      {" \r\n\t" + head + R"("REFRESH_TOKEN":"rt"} )" + "\n", Kind::kUsable, "rt"},
  };
  for (const Case& c : cases) {
    // The deeply nested bodies run to about 20000 characters, so the trace shows only the start.
    SCOPED_TRACE(c.body.substr(0, 120));
    put(c.body);
    const SessionRead got = read();
    EXPECT_EQ(c.kind, got.kind);
    // One column serves both outcomes. Among the usable rows, a repeated member takes its last
    // value, member names match in any case, and an invalid byte in the token is read as U+FFFD.
    EXPECT_EQ(c.reason_or_token, c.kind == Kind::kUsable ? got.session.refresh_token : got.reason);
  }
}

TEST_F(ReadSession, SizeLimit) {
  const std::string body = to_json(stored());
  // Repeats the reader's own limit, which is private to its source file; the two must change
  // together.
  const size_t limit = 64 * 1024;
  // Trailing spaces keep the JSON well formed, so size alone differs: 65536 bytes pass, and 65537
  // fill the reader's buffer and are refused before parsing.
  put(body + std::string(limit - body.size(), ' '));
  EXPECT_EQ(Kind::kUsable, read().kind);
  put(body + std::string(limit - body.size() + 1, ' '));
  expect(Kind::kIgnored, "it is too large");
}

TEST_F(ReadSession, GroupOrOthersMayAccessIt) {
  for (const mode_t mode : {0640, 0604, 0601, 0610, 0602, 0660, 0644, 0666, 0777}) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    SCOPED_TRACE(text);
    put(to_json(stored()), mode);
    expect(Kind::kUnsafe, std::string("group or others may access it (mode ") + text + ")",
           "run chmod 600 " + paths_.file + " or kr-signin --forget");
  }
}

TEST_F(ReadSession, SymbolicLinks) {
  // A good session elsewhere, reached through a link to the file...
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  make_dir(elsewhere);
  write_file(elsewhere + "/session", to_json(stored()));
  make_dir(paths_.dir);
  ASSERT_EQ(0, ::symlink((elsewhere + "/session").c_str(), paths_.file.c_str()));
  const std::string remove_link =
      "run rm " + paths_.file + " to remove the link (what it points to stays)";
  expect(Kind::kUnsafe, "it is a symbolic link", remove_link);
  // ...one that leads nowhere...
  ASSERT_EQ(0, ::unlink(paths_.file.c_str()));
  ASSERT_EQ(0, ::symlink("missing", paths_.file.c_str()));
  expect(Kind::kUnsafe, "it is a symbolic link", remove_link);
  // ...or to its directory.
  ASSERT_EQ(0, ::unlink(paths_.file.c_str()));
  ASSERT_EQ(0, ::rmdir(paths_.dir.c_str()));
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), paths_.dir.c_str()));
  expect(Kind::kUnsafe, "its directory is a symbolic link",
         "run rm " + paths_.dir +
             " to remove the link (what it points to stays); the next run makes the directory");
}

TEST_F(ReadSession, AnAccountBelowALinkedDirectory) {
  // Each directory below the state home is refused as a link, whichever it
  // is; the state home itself is the environment's to point anywhere.
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  make_dir(elsewhere);
  const std::string state = scratch_.path() + "/state";
  const std::string linked_state = scratch_.path() + "/linked-state";
  ASSERT_EQ(0, ::symlink(state.c_str(), linked_state.c_str()));
  const SessionPaths account = *locate_session(linked_state.c_str(), nullptr, "bot-1");
  paths_ = account;
  ASSERT_TRUE(save_session(account, stored()).ok());
  EXPECT_EQ(Kind::kUsable, read().kind);
  const std::string below[] = {linked_state + "/kr-signin", linked_state + "/kr-signin/accounts",
                               account.dir};
  for (const std::string& dir : below) {
    SCOPED_TRACE(dir);
    const std::string moved = elsewhere + "/moved";
    ASSERT_EQ(0, ::rename(dir.c_str(), moved.c_str()));
    ASSERT_EQ(0, ::symlink(moved.c_str(), dir.c_str()));
    const std::string reason = dir == account.dir
                                   ? "its directory is a symbolic link"
                                   : "the directory " + dir + " above it is a symbolic link";
    expect(Kind::kUnsafe, reason,
           "run rm " + dir +
               " to remove the link (what it points to stays); the next run makes the directory");
    EXPECT_EQ("could not write " + account.file + ": " + reason,
              save_session(account, stored()).cause);
    ASSERT_EQ(0, ::unlink(dir.c_str()));
    ASSERT_EQ(0, ::rename(moved.c_str(), dir.c_str()));
  }
  EXPECT_EQ(Kind::kUsable, read().kind);
}

TEST_F(ReadSession, OwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  constexpr uid_t kNobody = 65534;
  put(to_json(stored()));
  ASSERT_EQ(0, ::chown(paths_.file.c_str(), kNobody, static_cast<gid_t>(-1)));
  expect(Kind::kUnsafe, "it is owned by another user",
         "run rm " + paths_.file + " to remove it (it belongs to uid 65534)");
  ASSERT_EQ(0, ::chown(paths_.file.c_str(), 0, static_cast<gid_t>(-1)));
  ASSERT_EQ(0, ::chown(paths_.dir.c_str(), kNobody, static_cast<gid_t>(-1)));
  expect(Kind::kUnsafe, "its directory is owned by another user",
         "run kr-signin as that user (uid 65534)");
  // A directory of another user's on the way to an account's.
  ASSERT_EQ(0, ::chown(paths_.dir.c_str(), 0, static_cast<gid_t>(-1)));
  const SessionPaths account = *locate_session((scratch_.path() + "/state").c_str(), nullptr, "b");
  paths_ = account;
  ASSERT_TRUE(save_session(account, stored()).ok());
  ASSERT_EQ(0, ::chown((account.base + "/kr-signin").c_str(), kNobody, static_cast<gid_t>(-1)));
  expect(Kind::kUnsafe,
         "the directory " + account.base + "/kr-signin above it is owned by another user",
         "run kr-signin as that user (uid 65534)");
}

TEST_F(ReadSession, NotARegularFile) {
  make_dir(paths_.dir);
  make_dir(paths_.file);
  expect(Kind::kUnsafe, "it is a directory",
         "run rmdir " + paths_.file + " if it is empty, or move it away");
  ASSERT_EQ(0, ::rmdir(paths_.file.c_str()));

  // Opening a FIFO with no writer would wait for ever.
  ASSERT_EQ(0, ::mkfifo(paths_.file.c_str(), 0600));
  const std::string said = in_child([&] {
    const SessionRead got = read();
    return std::to_string(static_cast<int>(got.kind)) + " " + got.reason + "; " + got.advice;
  });
  EXPECT_EQ(std::to_string(static_cast<int>(Kind::kUnsafe)) + " it is not a regular file; run rm " +
                paths_.file,
            said);
}

// An error from the system is reported as kFailed with its cause, apart from kUnsafe and kIgnored,
// which are verdicts on what was found.
TEST_F(ReadSession, UnreadableIsAFailure) {
  // A file where the directory should be.
  write_file(paths_.dir, "x");
  const SessionRead got = read();
  EXPECT_EQ(Kind::kFailed, got.kind);
  EXPECT_EQ("could not open " + paths_.dir + ": Not a directory", got.reason);
}

}  // namespace
}  // namespace kr
