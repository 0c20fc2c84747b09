// The sign-in run: one empty Authentication, the three stages in order, and
// the exit status.
#include "exchange/console.hpp"
#include "exchange/events.hpp"
#include "exchange/exchange.hpp"
#include "records/token_records.hpp"
#include "stages/stages.hpp"

namespace {

enum ExitCode : int {
  kExitSignedIn = 0,  // the login answered 200 and all output was written
  kExitFailed = 1,    // the run ended without a completed sign-in
};

int run(kr::OutputMode mode) {
  const kr::Reporter reporter(mode);
  kr::Authentication auth;
  kr::Exchange exchange(reporter);  // one client, one connection pool, released on return
  const bool signed_in = kr::device_auth(auth, exchange) && kr::xbox_tokens(auth, exchange) &&
                         kr::game_login(auth, exchange);
  // A login answer that never reached standard output is no sign-in for the caller.
  return signed_in && !kr::console_failed() ? kExitSignedIn : kExitFailed;
}

}  // namespace

// Arguments are ignored: the tool has no options.
int main() { return run(kr::OutputMode::kText); }
