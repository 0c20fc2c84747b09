// What every grant of a run asks for: offline_access brings the refresh token
// that a --remember run keeps, and its renewal asks for the same again.
#pragma once

namespace kr {

inline constexpr const char* kScope = "XboxLive.SignIn XboxLive.offline_access";

}  // namespace kr
