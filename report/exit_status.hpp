// The statuses the program ends with, which --help lists and callers script
// against; every exit and return from main takes its status from here.
#pragma once

namespace kr {

enum ExitStatus : int {
  kExitSignedIn = 0,     // the login answered 200 and all output was written
  kExitFailed = 1,       // the run ended without a completed sign-in
  kExitNeedsPerson = 3,  // --renew, --status: a person must act (sign in once with --remember,
                         // or what Xbox Live's refusal asks of the account holder)
};

// A run ended by a signal where its default action could not end it: the
// status a shell shows for a process the signal killed. Async-signal-safe.
constexpr int ended_by_signal(int signal) { return 128 + signal; }

}  // namespace kr
