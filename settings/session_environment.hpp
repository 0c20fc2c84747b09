// The variables that say where a session lives, as main read them once at
// start; unset reads as empty, which the location rules treat alike.
#pragma once

#include <string>

namespace kr {

struct SessionEnvironment {
  std::string account;     // KR_SIGNIN_ACCOUNT: whose session, empty for the default one
  std::string state_home;  // XDG_STATE_HOME
  std::string home;        // HOME
};

}  // namespace kr
