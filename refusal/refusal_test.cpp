#include "refusal/refusal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr {
namespace {

// Stands for an answer without a usable numeric XErr; an empty optional differs from one that
// holds 0.
constexpr std::optional<int64_t> kNoXerr;

// One answer and the event expected from it. When text is empty, the loop stops after checking
// that there is no event, so xerr and aadsts are not compared for such a row.
struct Row {
  std::string name;
  // Decides how the body is read: the same XErr body that explains an XSTS refusal yields nothing
  // at kLogin.
  Stage stage;
  // Matters beyond being passed through: an empty body at kUserAuth gives a line for 400 but none
  // for 401.
  long status;
  std::string body;
  std::string text;  // empty: no line
  // Expected as sent, whether or not the table knows it: 2148916999 has no row, yet the event
  // carries it beside the general refusal.
  std::optional<int64_t> xerr;
  // Holds the prefix and digits alone, and is expected even without a row: "AADSTS1: odd" gives
  // "AADSTS1". It stays empty when the code is not at the start or has no digits.
  std::string aadsts;
};

TEST(Refusal, LineAfterTheStatus) {
  // clang-format off
  const Row rows[] = {
      {"no Xbox profile", Stage::kXstsXbox, 401,
       R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":""})",
       "this Microsoft account has no Xbox profile yet; sign in once at https://www.xbox.com to "
       "create one (XErr 2148916233 = 0x8015DC09)", 2148916233, ""},
      {"child outside a family, with the page to act on", Stage::kXstsKorrimar, 401,
       R"({"XErr":2148916238,"Redirect":"https://start.ui.xboxlive.com/AddChildToFamily"})",
       "this account belongs to a child who is not in a family group; an adult adds it to a "
       "family group at https://family.microsoft.com, then run again (XErr 2148916238 = "
       "0x8015DC0E); see https://start.ui.xboxlive.com/AddChildToFamily", 2148916238, ""},
      {"second code of a row", Stage::kUserAuth, 403, R"({"XErr":2148916249})",
       "this account type or sandbox is not allowed; the account or this build's settings do not "
       "fit the RETAIL sandbox (XErr 2148916249 = 0x8015DC19)", 2148916249, ""},
      {"unknown code", Stage::kXstsXbox, 401, R"({"XErr":2148916999})",
       "Xbox Live refused this account (XErr 2148916999 = 0x8015DF07)", 2148916999, ""},
      {"negative code", Stage::kXstsXbox, 401, R"({"XErr":-5})",
       "Xbox Live refused this account (XErr -5 = -0x5)", -5, ""},
      {"keys read leniently", Stage::kXstsXbox, 401, R"({"xerr":2148916235,"redirect":null})",
       "Xbox Live is not available in this account's country or region; only a change of the "
       "account's region helps (a VPN does not) (XErr 2148916235 = 0x8015DC0B)", 2148916235, ""},
      {"Redirect alone", Stage::kXstsKorrimar, 401, R"({"Redirect":"HTTPS://example.test/x"})",
       "Xbox Live refused this account; see HTTPS://example.test/x", kNoXerr, ""},
      {"Redirect with controls", Stage::kXstsKorrimar, 401,
       "{\"XErr\":2148916246,\"Redirect\":\"https://a.test/\\u001b[2J\\r\"}",
       "this account is signed in on too many devices; sign out elsewhere, then run again "
       "(XErr 2148916246 = 0x8015DC16); see https://a.test/ [2J ", 2148916246, ""},
      {"Redirect that is no https address", Stage::kXstsXbox, 401,
       R"({"XErr":2148916233,"Redirect":"javascript:void 0"})",
       "this Microsoft account has no Xbox profile yet; sign in once at https://www.xbox.com to "
       "create one (XErr 2148916233 = 0x8015DC09)", 2148916233, ""},
      {"only a plain Redirect", Stage::kXstsXbox, 401, R"({"Redirect":"http://a.test/"})", "",
       kNoXerr, ""},
      {"XErr as a string", Stage::kXstsXbox, 401, R"({"XErr":"2148916233"})", "", kNoXerr, ""},
      {"HTML body", Stage::kXstsXbox, 401, "<html>no</html>", "", kNoXerr, ""},
      {"empty body", Stage::kXstsKorrimar, 401, "", "", kNoXerr, ""},
      {"user authentication 400 without a body", Stage::kUserAuth, 400, "",
       "Xbox Live refused the identity platform's ticket", kNoXerr, ""},
      {"user authentication 400 with HTML", Stage::kUserAuth, 400, "<html/>",
       "Xbox Live refused the identity platform's ticket", kNoXerr, ""},
      {"user authentication 401 without a body", Stage::kUserAuth, 401, "", "", kNoXerr, ""},
      {"XSTS 400 without a body", Stage::kXstsXbox, 400, "", "", kNoXerr, ""},
      {"no explanations for the login", Stage::kLogin, 401, R"({"XErr":2148916233})", "",
       kNoXerr, ""},
      {"no explanations for a poll", Stage::kToken, 400, R"({"error":"expired_token"})", "",
       kNoXerr, ""},

      // The device code: the identity platform's error and description.
      {"placeholder client id", Stage::kDeviceCode, 400,
       R"({"error":"unauthorized_client","error_description":"AADSTS700016: Application with )"
       R"(identifier '0000' was not found in the directory 'Microsoft Accounts'.\r\nTrace ID: )"
       R"(t-1\r\nCorrelation ID: c-1\r\nTimestamp: 2026-12-20 10:00:00Z","error_codes":[700016]})",
       "unauthorized_client: AADSTS700016: Application with identifier '0000' was not found in "
       "the directory 'Microsoft Accounts'. (trace id t-1); the identity platform does not know "
       "this build's client identifier; build with -DKR_CLIENT_ID= set to a registered "
       "application's identifier, not the placeholder", kNoXerr, "AADSTS700016"},
      {"second code of a row", Stage::kDeviceCode, 400,
       R"({"error":"invalid_request","error_description":"AADSTS9002332: no consumers"})",
       "invalid_request: AADSTS9002332: no consumers; the application registration does not "
       "accept personal Microsoft accounts; let the registration accept personal Microsoft "
       "accounts", kNoXerr, "AADSTS9002332"},
      {"matched by the error code", Stage::kDeviceCode, 503,
       R"({"error":"temporarily_unavailable"})",
       "temporarily_unavailable; the identity platform is busy; try again in a few minutes",
       kNoXerr, ""},
      {"AADSTS code before the error code", Stage::kDeviceCode, 400,
       R"({"error":"temporarily_unavailable","error_description":"AADSTS70011: bad scope"})",
       "temporarily_unavailable: AADSTS70011: bad scope; the application registration may not "
       "ask for the Xbox Live scopes; use a registration that is allowed XboxLive.SignIn and "
       "XboxLive.offline_access", kNoXerr, "AADSTS70011"},
      {"code in the middle does not count", Stage::kDeviceCode, 400,
       R"({"error":"invalid_client","error_description":"see AADSTS700016"})",
       "invalid_client: see AADSTS700016", kNoXerr, ""},
      {"unknown AADSTS code", Stage::kDeviceCode, 400,
       R"({"error":"invalid_request","error_description":"AADSTS1: odd"})",
       "invalid_request: AADSTS1: odd", kNoXerr, "AADSTS1"},
      {"AADSTS without digits", Stage::kDeviceCode, 400,
       R"({"error_description":"AADSTSx"})", "AADSTSx", kNoXerr, ""},
      {"error without a description", Stage::kDeviceCode, 400, R"({"error":"invalid_client"})",
       "invalid_client", kNoXerr, ""},
      {"controls in the error", Stage::kDeviceCode, 400,
       "{\"error\":\"bad\\u001b[31m\",\"error_description\":\"x\\u0007\\u009b\"}",
       "bad [31m: x  ", kNoXerr, ""},
      {"no OAuth members", Stage::kDeviceCode, 400, R"({"message":"nope"})", "", kNoXerr, ""},
      {"description without a first line", Stage::kDeviceCode, 400,
       R"({"error_description":"\nAADSTS700016: later"})", "", kNoXerr, ""},
      {"only a trace id", Stage::kDeviceCode, 400,
       R"({"error":"","error_description":"\nTrace ID: abc"})", "(trace id abc)", kNoXerr, ""},
      {"AADSTS code as the error", Stage::kDeviceCode, 400, R"({"error":"AADSTS700016"})",
       "AADSTS700016; the identity platform does not know this build's client identifier; build "
       "with -DKR_CLIENT_ID= set to a registered application's identifier, not the placeholder",
       kNoXerr, "AADSTS700016"},
      {"AADSTS code of the description before the error's", Stage::kDeviceCode, 400,
       R"({"error":"AADSTS700016","error_description":"AADSTS70011: bad scope"})",
       "AADSTS700016: AADSTS70011: bad scope; the application registration may not ask for the "
       "Xbox Live scopes; use a registration that is allowed XboxLive.SignIn and "
       "XboxLive.offline_access", kNoXerr, "AADSTS70011"},
      {"not JSON", Stage::kDeviceCode, 502, "Bad gateway", "", kNoXerr, ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<ErrorEvent> line = explain_refusal(row.stage, row.status, row.body);
    if (row.text.empty()) {
      EXPECT_FALSE(line.has_value()) << line->text;
      continue;
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(row.stage, line->stage);
    // As the run shows it: the service's parts with their controls blanked.
    EXPECT_EQ(row.text, std::get<ErrorEvent>(cleaned(*line)).text);
    EXPECT_EQ(row.status, line->status);
    EXPECT_EQ(row.xerr, line->xerr);
    EXPECT_EQ(row.aadsts, line->aadsts);
  }
}

// Advice is a field of its own besides being part of the text, and it holds the table's words
// without the condition or the code.
TEST(Refusal, AdviceIsTheTablesOwn) {
  EXPECT_EQ("sign in once at https://www.xbox.com to create one",
            explain_refusal(Stage::kXstsXbox, 401, R"({"XErr":2148916233})")->advice);
  // No row names 7, so the general refusal applies, and its advice is empty.
  EXPECT_EQ("", explain_refusal(Stage::kXstsXbox, 401, R"({"XErr":7})")->advice);
  EXPECT_EQ(
      "try again in a few minutes",
      explain_refusal(Stage::kDeviceCode, 503, R"({"error":"temporarily_unavailable"})")->advice);
  // This line comes from the stage and status alone, with no body to look up, and so brings no
  // advice.
  EXPECT_EQ("", explain_refusal(Stage::kUserAuth, 400, "")->advice);
}

// Goes through the lookups without any JSON, so a failure here points at the table and not at the
// parsing of a body.
TEST(RefusalTable, EveryCodeOnceWithWords) {
  // Each code of the issue's table finds its own row, and no other code does.
  const int64_t xerrs[] = {2148916227, 2148916228, 2148916229, 2148916232, 2148916233, 2148916234,
                           2148916235, 2148916236, 2148916237, 2148916238, 2148916239, 2148916240,
                           2148916241, 2148916242, 2148916249, 2148916246};
  for (int64_t code : xerrs) {
    const Refusal* row = find_xerr(code);
    ASSERT_NE(nullptr, row) << code;
    // Every XErr row must bring advice as well as a condition, which is stricter than the check on
    // the identity rows below.
    EXPECT_FALSE(row->condition.empty() || row->advice.empty()) << code;
  }
  // Equal pointers show that both codes sit in the same row, not merely in rows with the same
  // words.
  EXPECT_EQ(find_xerr(2148916227), find_xerr(2148916228));
  EXPECT_NE(find_xerr(2148916233), find_xerr(2148916234));
  // The misses are the filler of unused slots, a gap between 2148916229 and 2148916232, the number
  // just past the highest code, and a negative number. The explicit int64_t gives the braced list
  // one element type.
  for (int64_t code : {int64_t{0}, int64_t{2148916230}, int64_t{2148916250}, int64_t{-1}}) {
    EXPECT_EQ(nullptr, find_xerr(code)) << code;
  }

  for (std::string_view code :
       {"AADSTS700016", "AADSTS70002", "AADSTS9002332", "AADSTS7000218", "AADSTS70011",
        "AADSTS90033", "temporarily_unavailable", "authorization_declined", "expired_token",
        "bad_verification_code"}) {
    const Refusal* row = find_identity_code(code);
    ASSERT_NE(nullptr, row) << code;
    // Only the condition is required here, because "authorization_declined" has no advice.
    EXPECT_FALSE(row->condition.empty()) << code;
  }
  // An AADSTS code and an OAuth error code may name the same row.
  EXPECT_EQ(find_identity_code("AADSTS90033"), find_identity_code("temporarily_unavailable"));
  // These would be found by a looser comparison or have no row: the filler of unused slots, a
  // known code cut short, "AADSTS700016" with a digit added, the same code in lower case, and two
  // OAuth errors the table leaves out.
  for (std::string_view code : {"", "AADSTS7000", "AADSTS7000161", "aadsts700016", "invalid_grant",
                                "authorization_pending"}) {
    EXPECT_EQ(nullptr, find_identity_code(code)) << code;
  }
}

TEST(RefusalTable, WhoEndsTheRefusal) {
  // Only the time-of-day restriction passes by itself; every other known
  // Xbox Live refusal waits on the holder. An unknown code is no row at all.
  const int64_t holder[] = {2148916227, 2148916228, 2148916229, 2148916232, 2148916233,
                            2148916234, 2148916235, 2148916236, 2148916238, 2148916239,
                            2148916240, 2148916241, 2148916242, 2148916249, 2148916246};
  for (int64_t code : holder) EXPECT_EQ(Mender::kHolder, find_xerr(code)->mender) << code;
  EXPECT_EQ(Mender::kTime, find_xerr(2148916237)->mender);
  EXPECT_EQ(Mender::kTime, kXboxLiveRefused.mender);
  for (std::string_view code :
       {"temporarily_unavailable", "expired_token", "bad_verification_code"}) {
    EXPECT_EQ(Mender::kTime, find_identity_code(code)->mender) << code;
  }
  for (std::string_view code : {"AADSTS700016", "AADSTS70002", "AADSTS7000218", "AADSTS70011"}) {
    EXPECT_EQ(Mender::kHolder, find_identity_code(code)->mender) << code;
  }
}

// Covers how the parts are joined when some are absent, and where an AADSTS code may stand.
TEST(Refusal, OauthErrorText) {
  EXPECT_EQ("", oauth_error_text("", ""));
  // An empty first line and a trace id without a value add nothing, so neither a colon nor empty
  // parentheses follow the error.
  EXPECT_EQ("e", oauth_error_text("e", "\r\nTrace ID:"));
  // The first trace id wins: 42 is taken and 43 is ignored.
  EXPECT_EQ("e: first (trace id 42)", oauth_error_text("e", "first\nTrace ID: 42\nTrace ID: 43"));
  // Only a line that starts with it names the trace id.
  EXPECT_EQ("e: first", oauth_error_text("e", "first\n  x Trace ID: 42"));
  // Nothing before the trace id: no blank before it either.
  EXPECT_EQ("(trace id abc)", oauth_error_text("", "\nTrace ID: abc"));
  // A line end of CR LF must leave no stray CR that would count as a first line.
  EXPECT_EQ("(trace id abc)", oauth_error_text("", "\r\nTrace ID: abc"));
  // With no code in the description, the error itself is searched.
  EXPECT_EQ("AADSTS9", identity_aadsts("AADSTS9", ""));
  // When both carry a code, the description's wins.
  EXPECT_EQ("AADSTS5", identity_aadsts("AADSTS9", "AADSTS5: x"));
  EXPECT_EQ("", identity_aadsts("invalid_grant", "see AADSTS5"));
  EXPECT_EQ("AADSTS5", aadsts_code("AADSTS5: x"));
  // Even one leading blank keeps the code from counting, as it must be at the very start.
  EXPECT_EQ("", aadsts_code(" AADSTS5"));
}

}  // namespace
}  // namespace kr
