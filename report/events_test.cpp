#include "report/events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr {
namespace {

using namespace std::string_literals;

// Rows are aggregates, so they depend on the member order. CodeEvent and LoginEvent hold
// string_views: what they point at must outlive the table, as literals and the test's own body
// string do.
struct Row {
  Event event;
  // Empty for a saved, used or replaced session: text mode then prints nothing, not even a line
  // feed.
  std::string text;
  std::string json;
};

TEST(Events, BothRenderings) {
  const std::string body = "{\"a\":1}\0\xff\n"s;
  // clang-format off
  const Row rows[] = {
      {CodeEvent{"https://x.test/link", "AB12", 900, 5, "Open <page>\r\nand \"enter\" AB12"},
       "Open <page>\r\nand \"enter\" AB12\n",
       R"({"event":"code","verification_uri":"https://x.test/link","user_code":"AB12",)"
       R"("expires_in":900,"interval":5,"message":"Open \u003cpage\u003e\r\nand \"enter\" AB12"})" "\n"},
      // Without a message the instruction names the page and the code, their
      // controls blanked, in both modes.
      {CodeEvent{"https://x.test/l\x1b[2J", "AB\n12\x9b", 900, 5, ""},
       "To sign in, use a web browser to open the page https://x.test/l [2J and enter the code "
       "AB 12  to authenticate.\n",
       R"({"event":"code","verification_uri":"https://x.test/l\u001b[2J","user_code":"AB\n12\ufffd",)"
       R"("expires_in":900,"interval":5,"message":"To sign in, use a web browser to open the page )"
       R"(https://x.test/l [2J and enter the code AB 12  to authenticate."})" "\n"},
      // DEL and C1 controls are \u escapes in JSON; the text line has them as they came.
      {CodeEvent{"https://x.test/\x7f", "AB", 900, 5, "Open\xC2\x9B" "2J\xC2\x85 \xC2\xA0" "page\x7f"},
       "Open\xC2\x9B" "2J\xC2\x85 \xC2\xA0" "page\x7f\n",
       R"({"event":"code","verification_uri":"https://x.test/\u007f","user_code":"AB",)"
       R"("expires_in":900,"interval":5,"message":"Open\u009b2J\u0085 )" "\xC2\xA0" R"(page\u007f"})" "\n"},
      {CodeEvent{"", "AB12", 900, 5, ""}, "\n",
       R"({"event":"code","verification_uri":"","user_code":"AB12","expires_in":900,"interval":5,)"
       R"("message":""})" "\n"},
      {CodeEvent{"https://x.test/link", "", 900, 5, ""}, "\n",
       R"({"event":"code","verification_uri":"https://x.test/link","user_code":"","expires_in":900,)"
       R"("interval":5,"message":""})" "\n"},
      {AuthenticatedEvent{}, "Authenticated!\n", "{\"event\":\"authenticated\"}\n"},
      // The tokens a renewal took from its file: named in JSON, the same line in text.
      {AuthenticatedEvent{{"user_token", "xsts_xbox"}}, "Authenticated!\n",
       "{\"event\":\"authenticated\",\"kept\":[\"user_token\",\"xsts_xbox\"]}\n"},
      {HashWarningEvent{}, "Warning: Inconsistant user hash!\n",
       "{\"event\":\"warning\",\"text\":\"inconsistent user hash\"}\n"},
      // The login body goes out as received, or as a JSON string of it.
      {LoginEvent{200, body}, "KR Auth Response: " + body + "\n",
       R"({"event":"login","status":200,"complete":true,"body":"{\"a\":1}\u0000\ufffd\n"})" "\n"},
      {LoginEvent{403, ""}, "KR Auth Response: \n",
       "{\"event\":\"login\",\"status\":403,\"complete\":true,\"body\":\"\"}\n"},
      // A cut body prints as it came; only the JSON event says so (the line
      // before it, an error event, says why).
      {LoginEvent{200, "{\"a\"", false}, "KR Auth Response: {\"a\"\n",
       R"({"event":"login","status":200,"complete":false,"body":"{\"a\""})" "\n"},
      {ErrorEvent{Stage::kDeviceCode, "Post \"https://a.test/\": refused", std::nullopt,
                  std::nullopt, "", ""},
       "Device Auth Step: Post \"https://a.test/\": refused\n",
       R"({"event":"error","stage":"device_code","text":"Post \"https://a.test/\": refused"})" "\n"},
      {ErrorEvent{Stage::kToken, "expired_token", 400, std::nullopt, "AADSTS70000", "run again"},
       "Authentication Request Error: expired_token\n",
       R"({"event":"error","stage":"token","text":"expired_token","status":400,)"
       R"("aadsts":"AADSTS70000","advice":"run again"})" "\n"},
      {ErrorEvent{Stage::kUserAuth, "401 Unauthorized", 401, std::nullopt, "", ""},
       "XboxLive Error: 401 Unauthorized\n",
       R"({"event":"error","stage":"user_auth","text":"401 Unauthorized","status":401})" "\n"},
      {ErrorEvent{Stage::kXstsXbox, "no profile", 401, 2148916233, "", "sign in"},
       "XboxLive STS error: no profile\n",
       R"({"event":"error","stage":"xsts_xbox","text":"no profile","status":401,)"
       R"("xerr":2148916233,"advice":"sign in"})" "\n"},
      {ErrorEvent{Stage::kXstsKorrimar, "t", 500, std::nullopt, "", ""},
       "Korrimar STS error: t\n",
       R"({"event":"error","stage":"xsts_korrimar","text":"t","status":500})" "\n"},
      {ErrorEvent{Stage::kLogin, "%s", std::nullopt, std::nullopt, "", ""}, "KR Auth Error: %s\n",
       R"({"event":"error","stage":"login","text":"%s"})" "\n"},
      // The run's own line, outside any exchange.
      {ErrorEvent{Stage::kRun, "out of memory"}, "kr-signin: out of memory\n",
       R"({"event":"error","stage":"run","text":"out of memory"})" "\n"},
      // A service's words in an error line, as received: C0, DEL and C1
      // controls (a lone C1 byte too) are blanks in both modes, so the line
      // stays one line and steers no terminal; invalid UTF-8 stays as it is.
      {ErrorEvent{Stage::kUserAuth, "401 Nope\x1b[2J\r\nKR Auth Response: {}\x7f\xC2\x9b" "x\x85\xff", 401},
       "XboxLive Error: 401 Nope [2J  KR Auth Response: {}  x \xff\n",
       R"({"event":"error","stage":"user_auth","text":"401 Nope [2J  KR Auth Response: {}  x )"
       R"(\ufffd","status":401})" "\n"},
      {ErrorEvent{Stage::kLogin, "200 OK: the answer arrived incomplete: stream\0reset"s, 200},
       "KR Auth Error: 200 OK: the answer arrived incomplete: stream reset\n",
       R"({"event":"error","stage":"login","text":"200 OK: the answer arrived incomplete: stream reset",)"
       R"("status":200})" "\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, render_text(row.event));
    EXPECT_EQ(row.json, render_json(row.event));
  }
}

TEST(Events, SessionLines) {
  const std::string path = "/home/p/.local/state/kr-signin/session";
  const std::string lock = "/home/p/.local/state/kr-signin/session.lock";
  const std::string json_path = R"j("path":"/home/p/.local/state/kr-signin/session")j";
  // clang-format off
  const Row rows[] = {
      // What goes well has no line of its own in text mode.
      {SessionEvent{SessionAction::kSaved, path}, "",
       R"j({"event":"session","action":"saved",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kUsed, path}, "",
       R"j({"event":"session","action":"used",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kReplaced, path}, "",
       R"j({"event":"session","action":"replaced",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kDiscarded, path, "invalid_grant: AADSTS70000: used (trace id t)"},
       "Session: the identity platform no longer accepts the session in " + path +
           ": invalid_grant: AADSTS70000: used (trace id t); signing in with a code\n",
       R"j({"event":"session","action":"discarded",)j" + json_path +
           R"j(,"reason":"invalid_grant: AADSTS70000: used (trace id t)"})j" "\n"},
      {SessionEvent{SessionAction::kIgnored, path, "it is not a JSON object"},
       "Session: ignoring " + path + ": it is not a JSON object; signing in with a code\n",
       R"j({"event":"session","action":"ignored",)j" + json_path +
           R"j(,"reason":"it is not a JSON object"})j" "\n"},
      {SessionEvent{SessionAction::kRefused, path, "it is a symbolic link", "run rm " + path},
       "Session: refusing " + path + ": it is a symbolic link; run rm " + path + "\n",
       R"j({"event":"session","action":"refused",)j" + json_path +
           R"j(,"reason":"it is a symbolic link","advice":"run rm )j" + path + R"j("})j" "\n"},
      {SessionEvent{SessionAction::kWaiting, lock},
       "Session: waiting for another kr-signin run to release " + lock + "\n",
       R"j({"event":"session","action":"waiting","path":")j" + lock + R"j("})j" "\n"},
      {SessionEvent{SessionAction::kKept, path},
       "Session: the session in " + path + " is kept as it was; run again later\n",
       R"j({"event":"session","action":"kept",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kForgotten, path}, "Session: removed " + path + "\n",
       R"j({"event":"session","action":"forgotten",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kNothingStored, path},
       "Session: nothing to remove: no session in " + path + "\n",
       R"j({"event":"session","action":"nothing_stored",)j" + json_path + "}\n"},
      {SessionEvent{SessionAction::kSaveFailed, path, "could not write " + path + ": No space left on device"},
       "Session: could not write " + path + ": No space left on device\n",
       R"j({"event":"session","action":"save_failed",)j" + json_path +
           R"j(,"reason":"could not write )j" + path + R"j(: No space left on device"})j" "\n"},
      {SessionEvent{SessionAction::kNotSaved, path, "the answer had no refresh token"},
       "Session: nothing saved in " + path + ": the answer had no refresh token\n",
       R"j({"event":"session","action":"not_saved",)j" + json_path +
           R"j(,"reason":"the answer had no refresh token"})j" "\n"},
      {SessionEvent{SessionAction::kNotFlushed, path, "could not flush /s: Input/output error"},
       "Session: saved " + path + ", but could not flush /s: Input/output error; a crash before "
           "the system writes it out may undo the save\n",
       R"j({"event":"session","action":"not_flushed",)j" + json_path +
           R"j(,"reason":"could not flush /s: Input/output error"})j" "\n"},
      {SessionEvent{SessionAction::kNotRenewed, path, "could not write " + path + ": Permission denied"},
       "Session: not renewing the session in " + path + ", as its answer could not be saved: "
           "could not write " + path + ": Permission denied; it is kept as it was\n",
       R"j({"event":"session","action":"not_renewed",)j" + json_path +
           R"j(,"reason":"could not write )j" + path + R"j(: Permission denied"})j" "\n"},
      {SessionEvent{SessionAction::kStopping, path, "SIGTERM received"},
       "Session: SIGTERM received; finishing the sign-in so that the session in " + path +
           " is not lost, then stopping\n",
       R"j({"event":"session","action":"stopping",)j" + json_path +
           R"j(,"reason":"SIGTERM received"})j" "\n"},
      // No path to name.
      {SessionEvent{SessionAction::kNoLocation, "", "neither is absolute"},
       "Session: nowhere to keep a session: neither is absolute\n",
       R"j({"event":"session","action":"no_location","reason":"neither is absolute"})j" "\n"},
      {SessionEvent{SessionAction::kReadFailed, path, "could not read " + path + ": Permission denied"},
       "Session: could not read " + path + ": Permission denied\n",
       R"j({"event":"session","action":"read_failed",)j" + json_path +
           R"j(,"reason":"could not read )j" + path + R"j(: Permission denied"})j" "\n"},
      {SessionEvent{SessionAction::kLockFailed, lock, "could not lock " + lock + ": Read-only file system"},
       "Session: could not lock " + lock + ": Read-only file system\n",
       R"j({"event":"session","action":"lock_failed","path":")j" + lock +
           R"j(","reason":"could not lock )j" + lock + R"j(: Read-only file system"})j" "\n"},
      {SessionEvent{SessionAction::kRemoveFailed, path, "could not remove " + path + ": Busy"},
       "Session: could not remove " + path + ": Busy\n",
       R"j({"event":"session","action":"remove_failed",)j" + json_path +
           R"j(,"reason":"could not remove )j" + path + R"j(: Busy"})j" "\n"},
      // --renew and --status: a person must sign in, with the command both modes name.
      {SessionEvent{.action = SessionAction::kIgnored, .path = path, .reason = "it is not a JSON object",
                    .sign_in = "kr-signin --remember"},
       "Session: ignoring " + path + ": it is not a JSON object; a person must sign in once with "
           "kr-signin --remember\n",
       R"j({"event":"session","action":"ignored",)j" + json_path +
           R"j(,"reason":"it is not a JSON object","sign_in":"kr-signin --remember"})j" "\n"},
      {SessionEvent{.action = SessionAction::kDiscarded, .path = path,
                    .reason = "invalid_grant: AADSTS70008: expired",
                    .sign_in = "KR_SIGNIN_ACCOUNT=bot-1 kr-signin --remember"},
       "Session: the identity platform no longer accepts the session in " + path +
           ": invalid_grant: AADSTS70008: expired; a person must sign in once with "
           "KR_SIGNIN_ACCOUNT=bot-1 kr-signin --remember\n",
       R"j({"event":"session","action":"discarded",)j" + json_path +
           R"j(,"reason":"invalid_grant: AADSTS70008: expired",)j"
           R"j("sign_in":"KR_SIGNIN_ACCOUNT=bot-1 kr-signin --remember"})j" "\n"},
      {SessionEvent{.action = SessionAction::kNone, .path = path, .sign_in = "kr-signin --remember"},
       "Session: no session in " + path + "; a person must sign in once with kr-signin --remember\n",
       R"j({"event":"session","action":"none",)j" + json_path +
           R"j(,"sign_in":"kr-signin --remember"})j" "\n"},
      {SessionEvent{.action = SessionAction::kStored, .path = path, .saved_at = "2026-12-01T08:00:00Z"},
       "Session: stored in " + path + ", saved at 2026-12-01T08:00:00Z\n",
       R"j({"event":"session","action":"stored",)j" + json_path +
           R"j(,"saved_at":"2026-12-01T08:00:00Z"})j" "\n"},
      {SessionEvent{.action = SessionAction::kStored,
                    .path = path,
                    .saved_at = "2026-12-01T08:00:00Z",
                    .kept_until = "2026-12-15T07:55:00Z"},
       "Session: stored in " + path +
           ", saved at 2026-12-01T08:00:00Z; Xbox Live tokens kept until 2026-12-15T07:55:00Z\n",
       R"j({"event":"session","action":"stored",)j" + json_path +
           R"j(,"saved_at":"2026-12-01T08:00:00Z","kept_until":"2026-12-15T07:55:00Z"})j" "\n"},
      {SessionEvent{SessionAction::kStored, path},
       "Session: stored in " + path + ", saved at an unknown time\n",
       R"j({"event":"session","action":"stored",)j" + json_path + R"j(,"saved_at":""})j" "\n"},
      {SessionEvent{SessionAction::kInvalidAccount, "", "KR_SIGNIN_ACCOUNT is not an account name"},
       "Session: KR_SIGNIN_ACCOUNT is not an account name\n",
       R"j({"event":"session","action":"invalid_account","reason":"KR_SIGNIN_ACCOUNT is not an account name"})j" "\n"},
      // A path is the environment's: JSON escapes it as any string, and a
      // text line shows its controls as blanks, so it stays one line.
      {SessionEvent{SessionAction::kForgotten, "/tmp/\"a\"\n<b>/session"},
       "Session: removed /tmp/\"a\" <b>/session\n",
       R"j({"event":"session","action":"forgotten","path":"/tmp/\"a\"\n\u003cb\u003e/session"})j" "\n"},
      // So is a path in a failure's cause.
      {SessionEvent{SessionAction::kSaveFailed, "/tmp/a\nb", "could not write /tmp/a\nb: No space left on device"},
       "Session: could not write /tmp/a b: No space left on device\n",
       R"j({"event":"session","action":"save_failed","path":"/tmp/a\nb",)j"
       R"j("reason":"could not write /tmp/a\nb: No space left on device"})j" "\n"},
      // The identity platform's refusal, and the file's own time, are blanked in both modes.
      {SessionEvent{SessionAction::kDiscarded, path, "invalid_grant: AADSTS70008: gone\x1b[2J (trace id t\x9b)"},
       "Session: the identity platform no longer accepts the session in " + path +
           ": invalid_grant: AADSTS70008: gone [2J (trace id t ); signing in with a code\n",
       R"j({"event":"session","action":"discarded",)j" + json_path +
           R"j(,"reason":"invalid_grant: AADSTS70008: gone [2J (trace id t )"})j" "\n"},
      {SessionEvent{.action = SessionAction::kStored, .path = path, .saved_at = "2026-12-01\r\n\x07"},
       "Session: stored in " + path + ", saved at 2026-12-01   \n",
       R"j({"event":"session","action":"stored",)j" + json_path + R"j(,"saved_at":"2026-12-01   "})j" "\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, render_text(row.event));
    EXPECT_EQ(row.json, render_json(row.event));
  }
}

}  // namespace
}  // namespace kr
