#include "session/xbox_tokens_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "json/json_writer.hpp"
#include "tests/tools/scratch_dir.hpp"

namespace kr {
namespace {

using testing::make_dir;
using testing::write_file;
using Kind = KeptTokensRead::Kind;

constexpr char kSession[] = "0123456789abcdef0123456789abcdef";
constexpr char kBuild[] = "client-1 user.auth.example xsts.example rp://game/";

KeptTokensFile file() {
  return {kKeptTokensVersion,
          kSession,
          kBuild,
          "eyJ.user+token/with=_-",
          "2027-01-18T10:00:00Z",
          "eyJ.xbox+xsts/with=_-",
          "2027-01-05T02:00:00Z",
          "1234567890",
          "eyJ.kr+xsts/with=_-",
          "2027-01-05T02:00:07.1234567Z",
          "1234567890"};
}

KeptTokensFile changed(void (*change)(KeptTokensFile&)) {
  KeptTokensFile f = file();
  change(f);
  return f;
}

TEST(JudgeKeptTokens, AFileOfThisSessionAndBuildIsUsable) {
  const KeptTokensRead got = judge_kept_tokens(to_json(file()), kSession, kBuild);
  ASSERT_EQ(Kind::kUsable, got.kind);
  EXPECT_EQ("eyJ.user+token/with=_-", got.tokens.user.token);
  EXPECT_EQ(1800266400, got.tokens.user.not_after);  // 2027-01-18T10:00:00Z
  EXPECT_EQ("eyJ.kr+xsts/with=_-", got.tokens.korrimar_xsts.token);
  EXPECT_EQ(1799114407, got.tokens.korrimar_xsts.not_after);  // 2027-01-05T02:00:07Z
  EXPECT_EQ("1234567890", got.tokens.korrimar_xsts.uhs);
  EXPECT_EQ("1234567890", got.tokens.xbox_xsts.uhs);
}

TEST(JudgeKeptTokens, EverythingElseIsUnusable) {
  struct Case {
    const char* name;
    std::string body;
    const char* session = kSession;
  };
  const Case cases[] = {
      {"empty", ""},
      {"blank", " \n"},
      {"an array", "[]"},
      {"not JSON", "{\"version\":1,"},
      {"cut", to_json(file()).substr(0, 40)},
      {"no version", "{\"session_id\":\"" + std::string(kSession) + "\"}"},
      {"another version", to_json(changed([](KeptTokensFile& f) { f.version = 2; }))},
      {"another session", to_json(file()), "fedcba9876543210fedcba9876543210"},
      {"a session without an id", to_json(file()), ""},
      {"no session id in the file", to_json(changed([](KeptTokensFile& f) { f.session_id = ""; })),
       ""},
      {"another build", to_json(changed([](KeptTokensFile& f) { f.build = "client-2"; }))},
      {"no user token", to_json(changed([](KeptTokensFile& f) { f.user_token = ""; }))},
      {"no Korrimar token",
       to_json(changed([](KeptTokensFile& f) { f.korrimar_xsts_token = ""; }))},
      {"no Xbox token", to_json(changed([](KeptTokensFile& f) { f.xbox_xsts_token = ""; }))},
      {"no Korrimar hash", to_json(changed([](KeptTokensFile& f) { f.korrimar_xsts_uhs = ""; }))},
      {"a time that is no time",
       to_json(changed([](KeptTokensFile& f) { f.user_token_not_after = "tomorrow"; }))},
      {"a time without a zone",
       to_json(changed([](KeptTokensFile& f) { f.xbox_xsts_not_after = "2027-01-05T02:00:00"; }))},
      {"an impossible date", to_json(changed([](KeptTokensFile& f) {
         f.korrimar_xsts_not_after = "2027-02-30T00:00:00Z";
       }))},
      {"no time", to_json(changed([](KeptTokensFile& f) { f.korrimar_xsts_not_after = ""; }))},
      {"a number for a time", "{\"version\":1,\"session_id\":\"" + std::string(kSession) +
                                  "\",\"build\":\"" + kBuild +
                                  "\",\"user_token\":\"u\",\"user_token_not_after\":1800230400}"},
  };
  for (const Case& c : cases) {
    const KeptTokensRead got = judge_kept_tokens(c.body, c.session, kBuild);
    EXPECT_EQ(Kind::kUnusable, got.kind) << c.name;
    EXPECT_FALSE(got.reason.empty()) << c.name;
    EXPECT_EQ("", got.tokens.user.token) << c.name;
    // A reason never quotes the file.
    EXPECT_EQ(std::string::npos, got.reason.find("eyJ")) << c.name;
  }
}

class KeptTokensOnDisk : public ::testing::Test {
 protected:
  KeptTokensOnDisk() {
    make_dir(scratch_.path() + "/state");
    make_dir(paths_.dir);
  }
  std::string kept() const { return kept_tokens_paths(paths_).file; }
  KeptTokensRead read() { return read_kept_tokens(paths_, kSession, kBuild); }
  KeptTokens tokens() { return judge_kept_tokens(to_json(file()), kSession, kBuild).tokens; }

  testing::ScratchDir scratch_;
  SessionPaths paths_ = scratch_.paths();
};

TEST_F(KeptTokensOnDisk, BesideTheSessionFile) {
  EXPECT_EQ(paths_.dir + "/xbox-tokens", kept());
  EXPECT_EQ(paths_.dir, kept_tokens_paths(paths_).dir);
}

TEST_F(KeptTokensOnDisk, SavedPrivateAndReadBack) {
  EXPECT_EQ(Kind::kAbsent, read().kind);
  EXPECT_FALSE(kept_tokens_present(paths_));
  const mode_t old = ::umask(0);
  const StoreResult saved = save_kept_tokens(paths_, tokens());
  ::umask(old);
  ASSERT_TRUE(saved.ok()) << saved.cause;
  struct stat st;
  ASSERT_EQ(0, ::lstat(kept().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_FALSE(testing::exists(kept() + ".new"));
  const KeptTokensRead got = read();
  ASSERT_EQ(Kind::kUsable, got.kind) << got.reason;
  EXPECT_EQ(tokens().korrimar_xsts.token, got.tokens.korrimar_xsts.token);
  EXPECT_EQ(tokens().korrimar_xsts.not_after, got.tokens.korrimar_xsts.not_after);
  EXPECT_TRUE(kept_tokens_present(paths_));
}

TEST_F(KeptTokensOnDisk, UnsafeFilesAreNotRead) {
  const std::string body = to_json(file());
  write_file(kept(), body, 0640);
  EXPECT_EQ(Kind::kUnusable, read().kind);
  write_file(kept(), body, 0604);
  EXPECT_EQ(Kind::kUnusable, read().kind);
  ::unlink(kept().c_str());
  const std::string target = scratch_.path() + "/elsewhere";
  write_file(target, body, 0600);
  ASSERT_EQ(0, ::symlink(target.c_str(), kept().c_str()));
  EXPECT_EQ(Kind::kUnusable, read().kind);
  // The next save replaces the link, not what it names.
  ASSERT_TRUE(save_kept_tokens(paths_, tokens()).ok());
  struct stat st;
  ASSERT_EQ(0, ::lstat(kept().c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(body, testing::read_file(target));
  ::unlink(kept().c_str());
  ASSERT_EQ(0, ::mkfifo(kept().c_str(), 0600));
  EXPECT_EQ(Kind::kUnusable, read().kind);  // and no wait for a writer
}

TEST_F(KeptTokensOnDisk, RemovedWithALeftTemporary) {
  ASSERT_TRUE(save_kept_tokens(paths_, tokens()).ok());
  write_file(kept() + ".new", "left by a killed save", 0600);
  const RemoveResult removed = remove_kept_tokens(paths_);
  EXPECT_TRUE(removed.ok) << removed.cause;
  EXPECT_TRUE(removed.removed);
  EXPECT_FALSE(kept_tokens_present(paths_));
  EXPECT_TRUE(remove_kept_tokens(paths_).ok);
  EXPECT_FALSE(remove_kept_tokens(paths_).removed);
}

TEST_F(KeptTokensOnDisk, ASaveReplacesWhatAKilledSaveLeft) {
  write_file(kept() + ".new", "half", 0644);
  ASSERT_TRUE(save_kept_tokens(paths_, tokens()).ok());
  EXPECT_FALSE(testing::exists(kept() + ".new"));
  EXPECT_EQ(Kind::kUsable, read().kind);
}

}  // namespace
}  // namespace kr
