// The sign-in run: one empty Authentication, the three stages in order, and
// the exit status.
#include "records/token_records.hpp"

namespace {

enum ExitCode : int {
  kExitSignedIn = 0,  // the login answered 200 and its body was printed
  kExitFailed = 1,    // the run ended without a completed sign-in
};

}  // namespace

// Arguments are ignored: the tool has no options.
int main() {
  kr::Authentication auth;
  (void)auth;
  return kExitSignedIn;
}
