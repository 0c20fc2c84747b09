// Why a service refused, in plain words, and what the person can do: one row
// per reason. Adding a code is adding a row.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kr {

// Who can end the refusal: a run that tries again later, or the account's
// holder (or whoever builds the program) acting first.
enum class Mender { kTime, kHolder };

struct Refusal {
  std::string_view condition;  // what is wrong
  std::string_view advice;     // what the person can do; may be empty
  Mender mender = Mender::kTime;
};

// Xbox Live's XErr codes (user authentication and XSTS).
struct XerrRow {
  std::array<int64_t, 3> codes;  // unused slots are 0
  Refusal refusal;
};

// The identity platform: an AADSTS code at the start of error_description,
// or the OAuth error code itself.
struct IdentityRow {
  std::array<std::string_view, 2> codes;  // unused slots are empty
  Refusal refusal;
};

// For a code no row names.
inline constexpr Refusal kXboxLiveRefused{"Xbox Live refused this account", ""};

const Refusal* find_xerr(int64_t xerr);
const Refusal* find_identity_code(std::string_view code);

}  // namespace kr
