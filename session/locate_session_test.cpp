#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/session_store.hpp"

namespace kr {

TEST(LocateSession, XdgStateHomeThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> dir;
  };
  const std::string from_home = "/home/u/.local/state/kr-signin";
  const Case cases[] = {
      {"/state", "/home/u", "/state/kr-signin"},
      {"/state/", "/home/u", "/state/kr-signin"},
      {"/", nullptr, "/kr-signin"},
      {nullptr, "/home/u", from_home},
      {"", "/home/u", from_home},
      {"state", "/home/u", from_home},
      {"./state", "/home/u/", from_home},
      {"~/state", "/home/u", from_home},
      {nullptr, "/", "/.local/state/kr-signin"},
      {nullptr, "home/u", std::nullopt},
      {"state", "", std::nullopt},
      {"", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // A std::string cannot be built from a null pointer, so an unset variable gets a label.
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    const auto paths = locate_session(c.xdg, c.home);
    // Must come before the dereferences below: an assertion leaves the test when only one side has
    // a value.
    ASSERT_EQ(c.dir.has_value(), paths.has_value());
    if (!paths) continue;
    EXPECT_EQ(*c.dir, paths->dir);
    EXPECT_EQ(*c.dir + "/session", paths->file);
    EXPECT_EQ(*c.dir + "/session.lock", paths->lock);
  }
}

TEST(LocateSession, AnAccountHasItsOwnDirectory) {
  const auto paths = locate_session("/state", "/home/u", "bot-1");
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ("/state/kr-signin/accounts/bot-1", paths->dir);
  EXPECT_EQ("/state/kr-signin/accounts/bot-1/session", paths->file);
  EXPECT_EQ("/state/kr-signin/accounts/bot-1/session.lock", paths->lock);
  EXPECT_EQ("bot-1", paths->account);
  EXPECT_EQ("/home/u/.local/state/kr-signin/accounts/A.b_c",
            locate_session(nullptr, "/home/u/", "A.b_c")->dir);
  EXPECT_EQ("", locate_session("/state", nullptr)->account);
  EXPECT_FALSE(locate_session("state", "", "bot-1").has_value());
}

TEST(AccountName, OnePlainPathComponent) {
  const std::string longest(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},
      {"Z", true},
      {"7", true},
      {"bot-1", true},
      {"main.account_2", true},
      {"0-._", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {".hidden", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/abs", false},
      {"-flag", false},
      {"_x", false},
      {"a b", false},
      {" ", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9", false},   // é
      {"\xef\xbc\xa1", false},  // a fullwidth A
      {"a:b", false},
      {"a*", false},
      {"~a", false},
      {"a%2f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.valid, is_account_name(c.name));
  }
}

TEST(Rfc3339Utc, SecondsInUtc) {
  EXPECT_EQ("1970-01-01T00:00:00Z", rfc3339_utc(0));
  EXPECT_EQ("1969-12-31T23:59:59Z", rfc3339_utc(-1));
  EXPECT_EQ("2026-12-20T18:31:35Z", rfc3339_utc(1797791495));
  // 2^31, one past the largest signed 32-bit time.
  EXPECT_EQ("2038-01-19T03:14:08Z", rfc3339_utc(2147483648));
  EXPECT_EQ("9999-12-31T23:59:59Z", rfc3339_utc(253402300799));
  EXPECT_EQ("", rfc3339_utc(253402300800));  // five-digit year
}

}  // namespace kr
