#include "stages/stages.hpp"

namespace kr {

// Placeholder until the polling units land.
bool device_auth(Authentication&, Exchange&) { return false; }

}  // namespace kr
