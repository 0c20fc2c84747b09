#include "report/events.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "json/json_writer.hpp"
#include "report/console.hpp"
#include "text/control_chars.hpp"

namespace kr {
namespace {

// Both views refer to string literals, so a returned StageNames stays valid without an owner.
struct StageNames {
  std::string_view prefix;  // of its lines in text mode
  std::string_view json;    // "stage" in JSON mode
};

StageNames names_of(Stage stage) {
  switch (stage) {
    case Stage::kDeviceCode:
      return {"Device Auth Step: ", "device_code"};
    case Stage::kToken:
      return {"Authentication Request Error: ", "token"};
    case Stage::kUserAuth:
      return {"XboxLive Error: ", "user_auth"};
    case Stage::kXstsXbox:
      return {"XboxLive STS error: ", "xsts_xbox"};
    case Stage::kXstsKorrimar:
      return {"Korrimar STS error: ", "xsts_korrimar"};
    case Stage::kLogin:
      return {"KR Auth Error: ", "login"};
    case Stage::kRun:
      break;
  }
  return {"kr-signin: ", "run"};
}

std::string_view json_name_of(SessionAction action) {
  switch (action) {
    case SessionAction::kSaved:
      return "saved";
    case SessionAction::kUsed:
      return "used";
    case SessionAction::kReplaced:
      return "replaced";
    case SessionAction::kDiscarded:
      return "discarded";
    case SessionAction::kIgnored:
      return "ignored";
    case SessionAction::kRefused:
      return "refused";
    case SessionAction::kKept:
      return "kept";
    case SessionAction::kWaiting:
      return "waiting";
    case SessionAction::kForgotten:
      return "forgotten";
    case SessionAction::kNothingStored:
      return "nothing_stored";
    case SessionAction::kSaveFailed:
      return "save_failed";
    case SessionAction::kNotSaved:
      return "not_saved";
    case SessionAction::kNotFlushed:
      return "not_flushed";
    case SessionAction::kNoLocation:
      return "no_location";
    case SessionAction::kReadFailed:
      return "read_failed";
    case SessionAction::kLockFailed:
      return "lock_failed";
    case SessionAction::kNotRenewed:
      return "not_renewed";
    case SessionAction::kStopping:
      return "stopping";
    case SessionAction::kRemoveFailed:
      return "remove_failed";
    case SessionAction::kNone:
      return "none";
    case SessionAction::kStored:
      return "stored";
    case SessionAction::kInvalidAccount:
      break;
  }
  return "invalid_account";
}

// Builds one JSON object member by member, "event" first. Its strings escape
// DEL and the C1 controls too: no event may steer a terminal that shows it.
class JsonLine {
 public:
  explicit JsonLine(std::string_view event) {
    out_ = "{\"event\":";
    append_json_string(out_, event);
  }
  JsonLine& text(std::string_view key, std::string_view value) {
    start(key);
    append_json_string(out_, value, JsonControls::kC0DelC1);
    return *this;
  }
  JsonLine& number(std::string_view key, int64_t value) {
    start(key);
    out_ += std::to_string(value);
    return *this;
  }
  JsonLine& texts(std::string_view key, const std::vector<std::string_view>& values) {
    start(key);
    out_ += '[';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out_ += ',';
      append_json_string(out_, values[i], JsonControls::kC0DelC1);
    }
    out_ += ']';
    return *this;
  }
  JsonLine& boolean(std::string_view key, bool value) {
    start(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  std::string done() { return std::move(out_) + "}\n"; }

 private:
  void start(std::string_view key) {
    out_ += ',';
    append_json_string(out_, key);
    out_ += ':';
  }
  std::string out_;
};

// An event's text line as pieces that point into the event, so a large login
// body is written from where it lies rather than copied into a line first.
using TextPieces = std::array<std::string_view, 7>;

// What goes well prints nothing: a first run prints what a plain run prints.
TextPieces session_line(const SessionEvent& e) {
  const std::string_view path = e.path;
  const std::string_view why = e.reason;
  // A run that may not sign in with a code says who must, and how.
  const bool person = !e.sign_in.empty();
  const std::string_view next =
      person ? "; a person must sign in once with " : "; signing in with a code\n";
  const std::string_view command = e.sign_in;
  const std::string_view end = person ? "\n" : "";
  switch (e.action) {
    case SessionAction::kSaved:
    case SessionAction::kUsed:
    case SessionAction::kReplaced:
      return {};
    case SessionAction::kDiscarded:
      return {"Session: the identity platform no longer accepts the session in ",
              path,
              ": ",
              why,
              next,
              command,
              end};
    case SessionAction::kIgnored:
      return {"Session: ignoring ", path, ": ", why, next, command, end};
    case SessionAction::kNone:
      return {"Session: no session in ", path, "; a person must sign in once with ", command, "\n"};
    case SessionAction::kStored:
      // A file written by hand may lack the time.
      return {"Session: stored in ",
              path,
              ", saved at ",
              e.saved_at.empty() ? std::string_view("an unknown time") : e.saved_at,
              e.kept_until.empty() ? "" : "; Xbox Live tokens kept until ",
              e.kept_until,
              "\n"};
    case SessionAction::kRefused:
      return {"Session: refusing ", path, ": ", why, "; ", e.advice, "\n"};
    case SessionAction::kKept:
      return {"Session: the session in ", path, " is kept as it was; run again later\n"};
    case SessionAction::kWaiting:
      return {"Session: waiting for another kr-signin run to release ", path, "\n"};
    case SessionAction::kForgotten:
      return {"Session: removed ", path, "\n"};
    case SessionAction::kNothingStored:
      return {"Session: nothing to remove: no session in ", path, "\n"};
    case SessionAction::kNotSaved:
      return {"Session: nothing saved in ", path, ": ", why, "\n"};
    case SessionAction::kNotFlushed:
      return {"Session: saved ", path, ", but ", why,
              "; a crash before the system writes it out may undo the save\n"};
    case SessionAction::kNoLocation:
      return {"Session: nowhere to keep a session: ", why, "\n"};
    case SessionAction::kNotRenewed:
      return {"Session: not renewing the session in ", path,
              ", as its answer could not be saved: ", why, "; it is kept as it was\n"};
    case SessionAction::kStopping:
      return {"Session: ", why, "; finishing the sign-in so that the session in ", path,
              " is not lost, then stopping\n"};
    // The store's cause says what failed on which path.
    case SessionAction::kSaveFailed:
    case SessionAction::kReadFailed:
    case SessionAction::kLockFailed:
    case SessionAction::kRemoveFailed:
    case SessionAction::kInvalidAccount:
      break;
  }
  return {"Session: ", why, "\n"};
}

// The instruction text, the same in both modes: the service's message, else,
// when both are there, the page and the code, which are what a person needs
// (RFC 8628, section 3.3); they are the service's texts, so they may not steer
// the terminal. built holds a text made here.
std::string_view instruction_text(const CodeEvent& e, std::string& built) {
  if (!e.message.empty() || e.verification_uri.empty() || e.user_code.empty()) return e.message;
  built = "To sign in, use a web browser to open the page " + blank_controls(e.verification_uri) +
          " and enter the code " + blank_controls(e.user_code) + " to authenticate.";
  return built;
}

struct TextLine {
  std::string& built;  // holds a line made for the event, while its pieces are in use

  TextPieces operator()(const CodeEvent& e) const { return {instruction_text(e, built), "\n"}; }
  TextPieces operator()(const AuthenticatedEvent&) const { return {"Authenticated!\n"}; }
  TextPieces operator()(const HashWarningEvent&) const {
    return {"Warning: Inconsistant user hash!\n"};
  }
  TextPieces operator()(const LoginEvent& e) const { return {"KR Auth Response: ", e.body, "\n"}; }
  TextPieces operator()(const ErrorEvent& e) const {
    return {names_of(e.stage).prefix, e.text, "\n"};
  }
  TextPieces operator()(const SessionEvent& e) const { return session_line(e); }
};

struct JsonObject {
  std::string operator()(const CodeEvent& e) const {
    std::string built;
    return JsonLine("code")
        .text("verification_uri", e.verification_uri)
        .text("user_code", e.user_code)
        .number("expires_in", e.expires_in)
        .number("interval", e.interval)
        .text("message", instruction_text(e, built))
        .done();
  }
  std::string operator()(const AuthenticatedEvent& e) const {
    JsonLine line("authenticated");
    if (!e.kept.empty()) line.texts("kept", e.kept);
    return line.done();
  }
  std::string operator()(const HashWarningEvent&) const {
    return JsonLine("warning").text("text", "inconsistent user hash").done();
  }
  std::string operator()(const LoginEvent& e) const {
    return JsonLine("login")
        .number("status", e.status)
        .boolean("complete", e.complete)
        .text("body", e.body)
        .done();
  }
  std::string operator()(const ErrorEvent& e) const {
    JsonLine line("error");
    line.text("stage", names_of(e.stage).json).text("text", e.text);
    if (e.status) line.number("status", *e.status);
    if (e.xerr) line.number("xerr", *e.xerr);
    if (!e.aadsts.empty()) line.text("aadsts", e.aadsts);
    if (!e.advice.empty()) line.text("advice", e.advice);
    return line.done();
  }
  std::string operator()(const SessionEvent& e) const {
    JsonLine line("session");
    line.text("action", json_name_of(e.action));
    if (e.action != SessionAction::kNoLocation && e.action != SessionAction::kInvalidAccount)
      line.text("path", e.path);
    if (e.action == SessionAction::kStored) line.text("saved_at", e.saved_at);
    if (!e.kept_until.empty()) line.text("kept_until", e.kept_until);
    if (!e.reason.empty()) line.text("reason", e.reason);
    if (!e.advice.empty()) line.text("advice", e.advice);
    if (!e.sign_in.empty()) line.text("sign_in", e.sign_in);
    return line.done();
  }
};

// The texts that came from outside, blanked before the mask sees them, so
// that it finds a secret in the form the line shows it in.
struct Cleaned {
  // An error line's text holds our words around the service's (a status
  // text, a cause, a description's first line): blanking the whole line
  // blanks just the service's. Its advice is ours, its AADSTS code only
  // letters and digits.
  Event operator()(ErrorEvent e) const {
    e.text = blank_controls(e.text);
    return e;
  }
  Event operator()(SessionEvent e) const {
    e.saved_at = blank_controls(e.saved_at);
    // Only a discarded session's reason is a service's (the identity
    // platform's refusal); the others may name a path, which JSON keeps exact.
    if (e.action == SessionAction::kDiscarded) e.reason = blank_controls(e.reason);
    return e;
  }
  // A code's texts are shown as the service sent them (the instruction made
  // from its page and code is blanked where it is made).
  Event operator()(const CodeEvent& e) const { return e; }
  Event operator()(const LoginEvent& e) const { return e; }
  Event operator()(const AuthenticatedEvent& e) const { return e; }
  Event operator()(const HashWarningEvent& e) const { return e; }
};

struct Masked {
  const SecretMask& mask;

  Event operator()(CodeEvent e) const {
    for (std::string* text : {&e.verification_uri, &e.user_code, &e.message})
      *text = mask.apply(*text);
    return e;
  }
  Event operator()(ErrorEvent e) const {
    for (std::string* text : {&e.text, &e.aadsts, &e.advice}) *text = mask.apply(*text);
    return e;
  }
  Event operator()(SessionEvent e) const {
    for (std::string* text : {&e.path, &e.reason, &e.advice, &e.saved_at})
      *text = mask.apply(*text);
    return e;
  }
  Event operator()(const LoginEvent& e) const { return e; }
  Event operator()(const AuthenticatedEvent& e) const { return e; }
  Event operator()(const HashWarningEvent& e) const { return e; }
};

// A path holds whatever the environment gave it, a line end too: in a text
// line it may neither break the line nor steer the terminal. A JSON line
// escapes it and keeps it exact. shown holds the cleaned copy.
const Event& text_shown(const Event& event, std::optional<Event>& shown) {
  const SessionEvent* session = std::get_if<SessionEvent>(&event);
  if (session == nullptr) return event;
  SessionEvent e = *session;
  for (std::string* text : {&e.path, &e.reason, &e.advice, &e.sign_in, &e.saved_at}) {
    *text = blank_controls(*text);
  }
  return shown.emplace(std::move(e));
}

// Writes an event already cleaned and masked.
void write(const Event& event, OutputMode mode) {
  if (mode == OutputMode::kJson) {
    print_formatted("%s", {std::visit(JsonObject{}, event)});
    return;
  }
  std::string built;
  std::optional<Event> shown;
  const TextPieces pieces = std::visit(TextLine{built}, text_shown(event, shown));
  // A session event of a run that went well has no line in text mode.
  if (std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) { return p.empty(); }))
    return;
  print_formatted("%s%s%s%s%s%s%s",
                  {pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5], pieces[6]});
}

}  // namespace

Event masked(const Event& event, const SecretMask& mask) { return std::visit(Masked{mask}, event); }

Event cleaned(const Event& event) { return std::visit(Cleaned{}, event); }

std::string render_text(const Event& event) {
  std::string built;
  std::string line;
  std::optional<Event> shown;
  const Event clean = cleaned(event);
  for (const std::string_view piece : std::visit(TextLine{built}, text_shown(clean, shown))) {
    line += piece;
  }
  return line;
}

std::string render_json(const Event& event) { return std::visit(JsonObject{}, cleaned(event)); }

std::string render(const Event& event, OutputMode mode) {
  return mode == OutputMode::kJson ? render_json(event) : render_text(event);
}

// Every event of the run passes here, so every text from outside is cleaned
// and every secret hidden in each, whoever made the text; a large login body
// is neither (it is the run's output) nor copied.
void Reporter::report(const Event& event) const {
  const auto deliver = [this](const Event& shown) {
    if (sink_ != nullptr) {
      sink_->take(shown, render(shown, mode_));
    } else {
      write(shown, mode_);
    }
  };
  if (std::holds_alternative<LoginEvent>(event)) {
    deliver(event);
    return;
  }
  const Event clean = cleaned(event);
  if (mask_.empty()) {
    deliver(clean);
  } else {
    deliver(masked(clean, mask_));
  }
}

}  // namespace kr
