/*
 * Tests what a run with a stored session reports, sends and leaves on disk, using scripted HTTP
 * answers and a scratch directory in place of the network and the user's own state. RenewalRun
 * wires the session code to the scripted client, a fake clock and an event capture; a test stores
 * a session when it needs one, queues answers, calls renew_or_code_sign_in once, then compares
 * requests, events and the file. The first test walks the outcomes of a refresh grant; the second
 * reads the file at the moment each event arrives, so it checks the order of saving and reporting.
 */
#include "keeping/session_renewal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/exchange.hpp"
#include "http/form_encoding.hpp"
#include "session/session_store.hpp"
#include "tests/tools/event_capture.hpp"
#include "tests/tools/fake_clock.hpp"
#include "tests/tools/fake_http_client.hpp"
#include "tests/tools/scratch_dir.hpp"
#include "tests/tools/sign_in_fixtures.hpp"

namespace kr {
namespace {

using testing::answered;
using testing::fixture_token;
using testing::read_file;

// Must differ from kNewToken: the checks tell a replaced file from an untouched one by comparing
// these values.
const std::string kStoredToken = fixture_token("M.C519_BAY.0.U.-CkStored", 640);
const std::string kNewToken = fixture_token("M.C519_BAY.0.U.-CkRotated", 640);
const std::string kAccessToken = fixture_token("EwAYA+l3BAAUxK", 1300);
const std::string kSessionId = "5f0c2a9e7d3b41c8a6e19b2d4c7f8a03";
const std::string kTokenUrl = "https://login.identity.test/consumers/oauth2/v2.0/token";
const std::string kDeviceCodeUrl = "https://login.identity.test/consumers/oauth2/v2.0/devicecode";

// The access token is in both forms; the flag decides whether the answer also rotates the refresh
// token, which is what makes a renewal write the file. The tokens go in unescaped, so they must
// hold no quote or backslash.
std::string token_body(bool with_refresh_token) {
  std::string body =
      R"({"token_type":"Bearer","scope":"service::user.auth.test::MBI_SSL offline_access","expires_in":3600,"access_token":")" +
      kAccessToken + "\"";
  if (with_refresh_token) body += R"(,"refresh_token":")" + kNewToken + "\"";
  return body + "}";
}

// Both texts go into the JSON as they are, so callers pass text that needs no escaping. The tests
// expect them back joined by a colon and a space.
std::string error_body(const std::string& error, const std::string& description) {
  return R"({"error":")" + error + R"(","error_description":")" + description + R"("})";
}

// A --remember or --renew run with a stored session, its client scripted:
// the lines it reports (JSON, the session's file named FILE) and the file.
struct RenewalRun {
  // Members are initialized in the order declared, and later ones take the address, reference or
  // value of earlier ones: the client needs the clock, the reporter the capture, the exchange all
  // three before it. Keep that order when adding a member.
  testing::ScratchDir scratch;
  SessionPaths paths = scratch.paths();
  FakeClock clock;
  testing::FakeHttpClient client{&clock};
  testing::EventCapture capture;
  Reporter reporter{OutputMode::kJson, &capture};
  Settings settings = testing::test_settings();
  Exchange exchange{settings, reporter, client};
  // The clock pointer puts the code sign-in's polls on the fake clock, the same one the client
  // has, instead of the machine's. renew_only stays false, so a run is a --remember run unless the
  // test sets it.
  SessionKeeping keeping{.paths = paths, .clock = &clock};

  // The file as a --remember run before this one left it.
  void store() {
    // The client id and host are the ones the run reads with, so the file counts as usable. No
    // kept Xbox Live tokens are written beside it, so the run has to send the refresh grant.
    const StoreResult saved = save_session(
        paths, StoredSession{kSessionVersion, settings.client_id, settings.identity_host,
                             kStoredToken, "2026-12-20T18:31:35Z", kSessionId});
    // A failed ASSERT leaves this function alone; the calling test goes on.
    ASSERT_TRUE(saved.ok()) << saved.cause;
  }

  std::string lines() const {
    std::string all = capture.all();
    // Searches from the start again after each replacement, and ends because "FILE" does not
    // contain the path.
    for (size_t at; (at = all.find(paths.file)) != std::string::npos;) {
      all.replace(at, paths.file.size(), "FILE");
    }
    return all;
  }

  // The refresh token the file holds now; "" when there is none.
  std::string stored_token() const {
    // Reads as the run itself does and takes no lock, so it can be called while a run is under
    // way. A file that is ignored, unsafe or unreadable gives "" as well.
    const SessionRead read = read_session(paths, settings.client_id, settings.identity_host);
    return read.kind == SessionRead::Kind::kUsable ? read.session.refresh_token : "";
  }
};

TEST(SessionRenewal, RefreshGrantOutcomes) {
  // What the file must be after the run. kSameBytes compares the whole file, so a rewrite that
  // kept the token but changed the saved time would fail too.
  enum class File { kSameBytes, kNewToken, kRemoved };
  struct Row {
    std::string name;
    bool renew_only;
    std::vector<HttpResult> answers;  // the refresh grant's, then any the run goes on to ask for
    bool signed_in;
    File file;
    std::string lines;
    // True in every row, failed renewals included: it is cleared when a save or removal goes
    // wrong, not when the platform refuses.
    bool kept_as_asked = true;
    bool needs_person = false;
  };
  const std::string used = R"({"event":"session","action":"used","path":"FILE"})"
                           "\n";
  const std::string authenticated = R"({"event":"authenticated"})"
                                    "\n";
  // Ends the rows where no usable answer came. The error line comes first, from the exchange when
  // nothing was received and from the renewal otherwise.
  const std::string kept = R"({"event":"session","action":"kept","path":"FILE"})"
                           "\n";
  const std::string expired =
      "invalid_grant: AADSTS70008: The provided authorization code or refresh token has expired "
      "due to inactivity.";
  // Status 400 with an error that is neither temporarily_unavailable nor slow_down ends the
  // session. The same error under 429 is a throttle, and its row expects the file kept.
  const HttpResult invalid_grant = answered(
      400, error_body("invalid_grant",
                      "AADSTS70008: The provided authorization code or refresh token has expired "
                      "due to inactivity."));
  // clang-format off
  const Row rows[] = {
      {"a new refresh token replaces the stored one", false,
       {answered(200, token_body(true))}, true, File::kNewToken,
       used + authenticated + R"({"event":"session","action":"replaced","path":"FILE"})" "\n"},
      {"an answer without one leaves the stored token in use", true,
       {answered(200, token_body(false))}, true, File::kSameBytes, used + authenticated},
      {"invalid_grant with --remember: discarded, then a code sign-in", false,
       {invalid_grant, answered(503, "")}, false, File::kRemoved,
       R"({"event":"session","action":"discarded","path":"FILE","reason":")" + expired + "\"}\n"
       R"({"event":"error","stage":"device_code","text":"503 Service Unavailable","status":503})" "\n"},
      {"invalid_grant with --renew: discarded, a person must sign in", true,
       {invalid_grant}, false, File::kRemoved,
       R"({"event":"session","action":"discarded","path":"FILE","reason":")" + expired +
           R"(","sign_in":"kr-signin --remember"})" "\n",
       true, true},
      {"a server's fault keeps it", true, {answered(500, "<html>Internal Server Error</html>")},
       false, File::kSameBytes,
       R"({"event":"error","stage":"token","text":"500 Internal Server Error: no access token in the answer","status":500})" "\n" + kept},
      {"a throttle keeps it, whatever error it names", true,
       {answered(429, error_body("invalid_grant", "AADSTS50196: The server terminated an operation because it encountered a client request loop."))},
       false, File::kSameBytes,
       R"({"event":"error","stage":"token","text":"invalid_grant: AADSTS50196: The server terminated an operation because it encountered a client request loop.","status":429,"aadsts":"AADSTS50196"})" "\n" + kept},
      {"temporarily_unavailable keeps it", true,
       {answered(400, error_body("temporarily_unavailable", "AADSTS90033: A transient error has occurred. Please try again."))},
       false, File::kSameBytes,
       R"({"event":"error","stage":"token","text":"temporarily_unavailable: AADSTS90033: A transient error has occurred. Please try again.","status":400,"aadsts":"AADSTS90033"})" "\n"
       R"({"event":"error","stage":"token","text":"the identity platform is busy; try again in a few minutes","status":400,"aadsts":"AADSTS90033","advice":"try again in a few minutes"})" "\n" + kept},
      {"slow_down keeps it", true, {answered(400, error_body("slow_down", "AADSTS70023: slow down"))},
       false, File::kSameBytes,
       R"({"event":"error","stage":"token","text":"slow_down: AADSTS70023: slow down","status":400})" "\n" + kept},
      {"no answer keeps it", true, {testing::no_answer(kTokenUrl, "Connection refused")},
       false, File::kSameBytes,
       R"({"event":"error","stage":"token","text":"Post \")" + kTokenUrl + R"(\": Connection refused"})" "\n" + kept},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RenewalRun run;
    run.store();
    const std::string before = read_file(run.paths.file);
    run.keeping.renew_only = row.renew_only;
    for (const HttpResult& answer : row.answers) run.client.then(answer);

    const std::optional<ChainStart> start = renew_or_code_sign_in(run.exchange, run.keeping);
    EXPECT_EQ(row.signed_in, start.has_value());

    EXPECT_EQ(0u, run.client.unused());
    // Together with the check above, this proves the run made exactly the scripted requests. It
    // must stop the row on failure, since the next line indexes the first request.
    ASSERT_EQ(row.answers.size(), run.client.requests().size());
    const testing::SeenRequest& grant = run.client.requests()[0];
    EXPECT_EQ(kTokenUrl, grant.url);
    // The body is compared as encoded text, so the order of the fields counts as well as their
    // values.
    EXPECT_EQ(form_encode({{"client_id", run.settings.client_id},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", kStoredToken},
                           {"scope", "XboxLive.SignIn XboxLive.offline_access"}}),
              grant.body);
    EXPECT_FALSE(grant.follow_redirects);  // the token goes to its endpoint alone
    EXPECT_TRUE(grant.had_wait);           // under the signal window
    // One row scripts a second answer: after a discarded session, --remember goes on to ask for a
    // device code, and the 503 there ends the run before any poll.
    if (row.answers.size() > 1) {
      EXPECT_EQ(kDeviceCodeUrl, run.client.requests()[1].url);
    }
    switch (row.file) {
      case File::kSameBytes:
        EXPECT_EQ(before, read_file(run.paths.file));
        break;
      case File::kNewToken:
        EXPECT_EQ(kNewToken, run.stored_token());
        // Owner read and write alone, since the file holds a refresh token; the replacement must
        // not loosen it.
        EXPECT_EQ(0600, testing::mode_of(run.paths.file));
        break;
      case File::kRemoved:
        EXPECT_FALSE(testing::exists(run.paths.file));
        break;
    }
    EXPECT_EQ(row.lines, run.lines());
    EXPECT_EQ(row.kept_as_asked, run.keeping.kept_as_asked);
    EXPECT_EQ(row.needs_person, run.keeping.needs_person);
    if (row.needs_person) {
      // The line naming the command must come last, so nothing may be reported after it.
      const auto* last = std::get_if<SessionEvent>(&run.capture.events.back());
      ASSERT_NE(nullptr, last);
      EXPECT_EQ("kr-signin --remember", last->sign_in);
    }
    // A run that could not go on has no start to look into, so both sides are then empty.
    EXPECT_EQ(row.signed_in ? kAccessToken : "", start ? start->access.access_token : "");
    // No line shows a token, whatever the service echoed.
    for (const std::string& token : {kStoredToken, kNewToken, kAccessToken}) {
      // Searches the raw capture, before the path is replaced.
      EXPECT_EQ(std::string::npos, run.capture.all().find(token));
    }
  }
}

// Names the actions a successful sign-in reports here; an unexpected one becomes "other" and
// breaks the comparison of the order.
std::string action_name(SessionAction action) {
  switch (action) {
    case SessionAction::kUsed:
      return "used";
    case SessionAction::kReplaced:
      return "replaced";
    case SessionAction::kSaved:
      return "saved";
    default:
      return "other";
  }
}

// Nothing about a sign-in is reported before its refresh token is saved:
// at "Authenticated!" and at the session's line the file holds it already.
TEST(SessionRenewal, TokenSavedBeforeTheSignInIsReported) {
  struct Row {
    std::string name;
    bool stored;  // a session to renew, else a code sign-in
    std::vector<HttpResult> answers;
    std::string order;  // the events, each with the token the file held as it was reported
  };
  // The first answer of a code sign-in: the poll interval of 5 s is kept on the fake clock, and
  // the next scripted answer is the poll's.
  const std::string code =
      R"({"user_code":"FJQ7-KD2M","device_code":")" + fixture_token("GAQABAAEAAAD") +
      R"(","verification_uri":"https://login.identity.test/link","expires_in":900,"interval":5})";
  const Row rows[] = {
      {"renewal",
       true,
       {answered(200, token_body(true))},
       "session used: new; authenticated: new; session replaced: new; "},
      {"code sign-in",
       false,
       {answered(200, code), answered(200, token_body(true))},
       "code: none; authenticated: new; session saved: new; "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RenewalRun run;
    if (row.stored) run.store();
    for (const HttpResult& answer : row.answers) run.client.then(answer);
    std::string order;
    // Runs inside the report call, so the file is read as it stands at that event and not after
    // the run. Had the renewal reported first and saved later, its first entry would read "session
    // used: stored".
    run.capture.on_event = [&](const Event& event) {
      const std::string held = run.stored_token();
      const std::string token = held == kNewToken      ? "new"
                                : held == kStoredToken ? "stored"
                                : held.empty()         ? "none"
                                                       : "other";
      // An event of another type adds no name, just the colon and token, so it still shows up as a
      // difference.
      if (std::holds_alternative<CodeEvent>(event)) order += "code";
      if (std::holds_alternative<AuthenticatedEvent>(event)) order += "authenticated";
      if (const auto* session = std::get_if<SessionEvent>(&event)) {
        order += "session " + action_name(session->action);
      }
      order += ": " + token + "; ";
    };

    EXPECT_TRUE(renew_or_code_sign_in(run.exchange, run.keeping).has_value());
    EXPECT_EQ(row.order, order);
    EXPECT_TRUE(run.keeping.kept_as_asked);
    // The grant or poll that gave the token went under the signal window.
    EXPECT_TRUE(run.client.requests().back().had_wait);
  }
}

}  // namespace
}  // namespace kr
