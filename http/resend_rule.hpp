// Whether a request that got no answer may go a second time: only when the
// server said it was not processed, or when none of it had gone out. Go's
// HTTP client follows the same rule for a POST.
#pragma once

#include "http/tls_tap.hpp"

namespace kr {

struct AttemptSeen {
  int sends = 1;                // this attempt's number
  WireSeen wire;                // what its connection carried
  bool answer_began = false;    // a byte of an answer's head came
  bool client_stopped = false;  // a limit, the body cap or the caller ended it
  // The client stopped it before libcurl wrote a byte of it: the reused
  // connection it was given had been closed by its server.
  bool stopped_unsent = false;
};

// True: send it once more, on a fresh connection.
bool may_send_again(const AttemptSeen& attempt);

}  // namespace kr
