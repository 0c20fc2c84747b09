// What a caller does while one of its exchanges waits on the network: the
// termination signals held over a grant that may rotate a token look in here.
#pragma once

#include <optional>
#include <string>

#include "http/http_types.hpp"

namespace kr {

// A moment the caller sets while an exchange runs, after which it is given
// up as at a time limit, the cause saying why.
struct Cutoff {
  SteadyTime at;
  std::string cause;
};

class WaitPolicy {
 public:
  virtual ~WaitPolicy() = default;
  // On the caller's thread each time the transfer wakes from waiting on the
  // network (at least once a second, and when a signal's handler has run).
  virtual void while_waiting() = 0;
  // Just before the request goes out on a ready connection.
  virtual void sending() = 0;
  // Asked before the transfer starts and as while_waiting is called: once it
  // gives a cutoff, the exchange ends there.
  virtual std::optional<Cutoff> cutoff() = 0;
};

}  // namespace kr
