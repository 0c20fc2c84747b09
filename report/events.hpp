// What a run tells its caller, as events: each print site reports one, and the
// chosen mode renders it as the tool's text lines or as one JSON object a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/secret_mask.hpp"

namespace kr {

// The exchange an error line belongs to; each has its own line prefix.
// kRun: the run itself, outside any exchange.
enum class Stage { kDeviceCode, kToken, kUserAuth, kXstsXbox, kXstsKorrimar, kLogin, kRun };

struct CodeEvent {
  std::string verification_uri;
  std::string user_code;
  int64_t expires_in;   // seconds, as the run uses them
  int64_t interval;     // seconds, as the run uses them
  std::string message;  // as received; empty: the instruction is built from the page and code
};

struct AuthenticatedEvent {
  // A renewal's tokens taken from the file it keeps, not fetched: "user_token",
  // "xsts_xbox", "xsts_korrimar"; empty when the whole chain is fetched.
  std::vector<std::string_view> kept = {};
};

struct HashWarningEvent {};

struct LoginEvent {
  long status;
  std::string_view body;
  bool complete = true;  // the whole body arrived
};

struct ErrorEvent {
  Stage stage;
  // The line without its prefix; the service's texts in it as received: the
  // renderer blanks its controls.
  std::string text;
  std::optional<long> status = std::nullopt;  // when there was an answer
  std::optional<int64_t> xerr = std::nullopt;
  std::string aadsts = "";  // empty when none
  std::string advice = "";  // empty when none
};

// What a run with a stored session (--remember, --renew, --status, --forget)
// did with it, or found.
enum class SessionAction {
  kSaved,          // after a code sign-in
  kUsed,           // a renewal signed in with it
  kReplaced,       // by the renewal's new refresh token
  kDiscarded,      // the identity platform no longer accepts it: removed
  kIgnored,        // not a session of this build
  kRefused,        // not safe to read; nothing read, no exchange
  kKept,           // untouched after an outage
  kWaiting,        // for another run's lock; path is the lock file's
  kForgotten,      // --forget removed it
  kNothingStored,  // --forget found nothing
  kSaveFailed,
  kNotSaved,    // the answer had no refresh token
  kNotFlushed,  // the new file is in place, its directory not flushed: reason says why
  kNoLocation,  // neither XDG_STATE_HOME nor HOME is absolute; no path
  kReadFailed,
  kLockFailed,  // path is the lock file's
  kRemoveFailed,
  kNotRenewed,      // its answer could not be saved: no grant sent, the session kept
  kStopping,        // a signal came while the session was at stake: reason names it
  kNone,            // --renew, --status: nothing stored
  kStored,          // --status: a usable session, saved at saved_at
  kInvalidAccount,  // KR_SIGNIN_ACCOUNT is no account name; no path
};

struct SessionEvent {
  SessionAction action;
  std::string path = "";
  // Plain words, never a token; empty when none. kDiscarded: the identity
  // platform's, as received (the renderer blanks its controls).
  std::string reason = "";
  std::string advice = "";    // kRefused: what fixes it
  std::string saved_at = "";  // kStored: as the file has it
  // kStored: until when the kept Xbox Live tokens spare requests (RFC 3339,
  // UTC); empty when none is kept that holds.
  std::string kept_until = "";
  // --renew and --status: the command a person must run once, for the lines
  // of a session that cannot be used, in both modes; empty when the run signs
  // in with a code.
  std::string sign_in = "";
};

using Event = std::variant<CodeEvent, AuthenticatedEvent, HashWarningEvent, LoginEvent, ErrorEvent,
                           SessionEvent>;

enum class OutputMode { kText, kJson };

// The event with the controls of every text that came from outside (a
// service's words, a file's) blanked, as both modes show them: they may not
// steer a terminal that shows the line or the object. A text mode line blanks
// the session event's paths too, which a JSON line keeps exact. The login
// answer's body and the code's texts are left as they came.
Event cleaned(const Event& event);

// The bytes an event prints in each mode, line end included.
std::string render_text(const Event& event);
std::string render_json(const Event& event);
std::string render(const Event& event, OutputMode mode);

// The event with every secret of mask hidden in its texts. The login answer's
// body is the run's output and is left as it came.
Event masked(const Event& event, const SecretMask& mask);

// Where a Reporter's events go instead of the console: a test's capture.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // The event as shown, its secrets hidden; line: its bytes in the run's
  // mode, as render_text or render_json gives them.
  virtual void take(const Event& event, const std::string& line) = 0;
};

// Writes every event of a run in the run's one mode, cleaned, with no secret
// of the run in it: to the console, or to sink when there is one.
class Reporter {
 public:
  explicit Reporter(OutputMode mode = OutputMode::kText, EventSink* sink = nullptr)
      : mode_(mode), sink_(sink) {}
  void report(const Event& event) const;

  // Called as soon as the run receives or reads a secret, before any event
  // that could quote it.
  void hide(std::string_view value, Secret secret) { mask_.add(value, secret); }

 private:
  OutputMode mode_;
  EventSink* sink_;
  SecretMask mask_;
};

}  // namespace kr
