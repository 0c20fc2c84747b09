#include "keeping/kept_tokens.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kr {
namespace {

constexpr int64_t kNow = 1799100000;
constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 3600;

KeptTokens kept(int64_t user_left, int64_t xsts_left) {
  KeptTokens t;
  t.session_id = "id";
  t.build = "build";
  t.user = {"user-token", kNow + user_left, ""};
  t.xbox_xsts = {"xbox-xsts", kNow + xsts_left, "hash"};
  t.korrimar_xsts = {"kr-xsts", kNow + xsts_left, "hash"};
  return t;
}

TEST(StillValid, OnlyWithMoreThanFiveMinutesLeft) {
  EXPECT_TRUE(still_valid(kNow + 5 * kMinute + 1, kNow));
  EXPECT_FALSE(still_valid(kNow + 5 * kMinute, kNow));
  EXPECT_FALSE(still_valid(kNow + kMinute, kNow));
  EXPECT_FALSE(still_valid(kNow, kNow));
  EXPECT_FALSE(still_valid(kNow - kHour, kNow));
  // The ends of the range neither wrap nor pass.
  EXPECT_TRUE(still_valid(std::numeric_limits<int64_t>::max(), kNow));
  EXPECT_FALSE(still_valid(std::numeric_limits<int64_t>::min(), kNow));
  EXPECT_FALSE(still_valid(kNow, std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(still_valid(0, std::numeric_limits<int64_t>::min()));
}

TEST(KeptUseOf, WhatTheTokensStillHoldingSpare) {
  struct Case {
    int64_t user_left;
    int64_t xsts_left;
    KeptUse use;
  };
  const Case cases[] = {
      {14 * 24 * kHour, 16 * kHour, KeptUse::kXstsTokens},
      {14 * 24 * kHour, 5 * kMinute + 1, KeptUse::kXstsTokens},
      {14 * 24 * kHour, 5 * kMinute, KeptUse::kUserToken},
      {14 * 24 * kHour, -kHour, KeptUse::kUserToken},
      {5 * kMinute + 1, -kHour, KeptUse::kUserToken},
      {5 * kMinute, -kHour, KeptUse::kNone},
      {-kHour, -kHour, KeptUse::kNone},
      // The login needs only the Korrimar token: a user token past its
      // time does not spoil one that still holds.
      {-kHour, 16 * kHour, KeptUse::kXstsTokens},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.use, kept_use(kept(c.user_left, c.xsts_left), kNow))
        << c.user_left << " " << c.xsts_left;
  }
  KeptTokens no_hash = kept(14 * 24 * kHour, 16 * kHour);
  no_hash.korrimar_xsts.uhs.clear();
  EXPECT_EQ(KeptUse::kUserToken, kept_use(no_hash, kNow));
  KeptTokens no_token = kept(14 * 24 * kHour, 16 * kHour);
  no_token.korrimar_xsts.token.clear();
  no_token.user.token.clear();
  EXPECT_EQ(KeptUse::kNone, kept_use(no_token, kNow));
}

TEST(KeptNames, AsTheJsonEventsSayThem) {
  EXPECT_TRUE(kept_names(KeptUse::kNone).empty());
  EXPECT_EQ(std::vector<std::string_view>{"user_token"}, kept_names(KeptUse::kUserToken));
  EXPECT_EQ((std::vector<std::string_view>{"user_token", "xsts_xbox", "xsts_korrimar"}),
            kept_names(KeptUse::kXstsTokens));
}

XboxTokenAnswer answer(const std::string& token, int64_t not_after, const std::string& uhs) {
  XboxTokenAnswer a;
  a.token = token;
  a.not_after = PointInTime{.unix_seconds = not_after, .set = true};
  if (!uhs.empty()) {
    XboxDisplayClaim claim;
    claim.uhs = uhs;
    a.display_claims.xui.push_back(claim);
  }
  return a;
}

XboxTokens chain(int64_t user_left, int64_t xsts_left) {
  XboxTokens tokens;
  tokens.user_token = answer("user-token", kNow + user_left, "hash");
  tokens.xsts_xbox = answer("xbox-xsts", kNow + xsts_left, "hash");
  tokens.xsts_korrimar = answer("kr-xsts", kNow + xsts_left, "hash");
  return tokens;
}

TEST(TokensToKeep, AChainWithAUserTokenStillHolding) {
  const std::optional<KeptTokens> got =
      tokens_to_keep(chain(14 * 24 * kHour, 16 * kHour), "id", "build", kNow);
  ASSERT_TRUE(got);
  EXPECT_EQ("id", got->session_id);
  EXPECT_EQ("build", got->build);
  EXPECT_EQ("user-token", got->user.token);
  EXPECT_EQ(kNow + 14 * 24 * kHour, got->user.not_after);
  EXPECT_EQ("kr-xsts", got->korrimar_xsts.token);
  EXPECT_EQ("hash", got->korrimar_xsts.uhs);
  // The XSTS tokens may be past their time: the user token still spares the grant.
  EXPECT_TRUE(tokens_to_keep(chain(14 * 24 * kHour, -kHour), "id", "build", kNow));
}

TEST(TokensToKeep, NothingWorthKeeping) {
  EXPECT_FALSE(tokens_to_keep(chain(5 * kMinute, 16 * kHour), "id", "build", kNow));
  EXPECT_FALSE(tokens_to_keep(chain(14 * 24 * kHour, 16 * kHour), "", "build", kNow));
  XboxTokens no_time = chain(14 * 24 * kHour, 16 * kHour);
  no_time.xsts_korrimar.not_after = {};
  EXPECT_FALSE(tokens_to_keep(no_time, "id", "build", kNow));
  XboxTokens no_token = chain(14 * 24 * kHour, 16 * kHour);
  no_token.xsts_xbox.token.clear();
  EXPECT_FALSE(tokens_to_keep(no_token, "id", "build", kNow));
  XboxTokens no_hash = chain(14 * 24 * kHour, 16 * kHour);
  no_hash.xsts_korrimar.display_claims.xui.clear();
  EXPECT_FALSE(tokens_to_keep(no_hash, "id", "build", kNow));
}

TEST(TakeKept, FillsWhatTheUseTakesAndHidesIt) {
  const KeptTokens tokens = kept(14 * 24 * kHour, 16 * kHour);
  Reporter reporter;
  const XboxTokens auth = take_kept(tokens, KeptUse::kUserToken, reporter);
  EXPECT_EQ("user-token", auth.user_token.token);
  EXPECT_EQ("", auth.xsts_korrimar.token);
  const XboxTokens all = take_kept(tokens, KeptUse::kXstsTokens, reporter);
  EXPECT_EQ("kr-xsts", all.xsts_korrimar.token);
  ASSERT_EQ(1u, all.xsts_korrimar.display_claims.xui.size());
  EXPECT_EQ("hash", all.xsts_korrimar.display_claims.xui.front().uhs);
  EXPECT_EQ("hash", all.xsts_xbox.display_claims.xui.front().uhs);
  // What the file held goes back to a file as it came.
  const std::optional<KeptTokens> again = tokens_to_keep(all, "id", "build", kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(tokens.korrimar_xsts.not_after, again->korrimar_xsts.not_after);
}

TEST(KeptTokensBuild, NamesEverySettingTheTokensDependOn) {
  Settings a;
  a.client_id = "client";
  a.korrimar_relying_party = "rp://game/";
  Settings b = a;
  EXPECT_EQ(kept_tokens_build(a), kept_tokens_build(b));
  for (std::string Settings::*member :
       {&Settings::client_id, &Settings::user_auth_host, &Settings::xsts_host, &Settings::site_name,
        &Settings::auth_relying_party, &Settings::xbox_relying_party,
        &Settings::korrimar_relying_party}) {
    Settings other = a;
    other.*member += "x";
    EXPECT_NE(kept_tokens_build(a), kept_tokens_build(other));
  }
}

}  // namespace
}  // namespace kr
