#include "refusal/refusal_table.hpp"

namespace kr {
namespace {

constexpr Mender kHolder = Mender::kHolder;

// A row the holder (or the builder) must act on: trying again changes nothing
// until they have. Xbox Live's: all but the time-of-day restriction.
// clang-format off
constexpr XerrRow kXerrRows[] = {
    {{2148916227, 2148916228}, {"this account or device is banned from Xbox Live",
                                "this tool cannot change that; check the account's enforcement status", kHolder}},
    {{2148916229}, {"parental settings do not allow this account to use Xbox Live here",
                    "a parent or family organizer has to allow it", kHolder}},
    {{2148916232}, {"the account's billing information is out of date",
                    "update it on the Microsoft account", kHolder}},
    {{2148916233}, {"this Microsoft account has no Xbox profile yet",
                    "sign in once at https://www.xbox.com to create one", kHolder}},
    {{2148916234}, {"the Xbox Live terms of use have not been accepted",
                    "sign in at https://www.xbox.com and accept them", kHolder}},
    {{2148916235}, {"Xbox Live is not available in this account's country or region",
                    "only a change of the account's region helps (a VPN does not)", kHolder}},
    {{2148916236}, {"this account needs age verification",
                    "complete the verification on the Microsoft account", kHolder}},
    {{2148916237}, {"this account is in a time-of-day restriction",
                    "try again later, or a parent adjusts the limits"}},
    {{2148916238}, {"this account belongs to a child who is not in a family group",
                    "an adult adds it to a family group at https://family.microsoft.com, then run again", kHolder}},
    {{2148916239, 2148916240}, {"this account has a maintenance step pending",
                                "sign in at https://www.xbox.com to finish it", kHolder}},
    {{2148916241, 2148916242, 2148916249}, {"this account type or sandbox is not allowed",
                                            "the account or this build's settings do not fit the RETAIL sandbox", kHolder}},
    {{2148916246}, {"this account is signed in on too many devices",
                    "sign out elsewhere, then run again", kHolder}},
};

constexpr IdentityRow kIdentityRows[] = {
    {{"AADSTS700016"}, {"the identity platform does not know this build's client identifier",
                        "build with -DKR_CLIENT_ID= set to a registered application's identifier, not the placeholder", kHolder}},
    {{"AADSTS70002", "AADSTS9002332"}, {"the application registration does not accept personal Microsoft accounts",
                                        "let the registration accept personal Microsoft accounts", kHolder}},
    {{"AADSTS7000218"}, {"the application registration does not allow public-client flows, which the device flow needs",
                         "allow public client flows in the registration", kHolder}},
    {{"AADSTS70011"}, {"the application registration may not ask for the Xbox Live scopes",
                       "use a registration that is allowed XboxLive.SignIn and XboxLive.offline_access", kHolder}},
    {{"temporarily_unavailable", "AADSTS90033"}, {"the identity platform is busy",
                                                  "try again in a few minutes"}},
    {{"authorization_declined"}, {"sign-in was declined in the browser", "", kHolder}},
    {{"expired_token"}, {"the code expired before it was entered", "run again"}},
    {{"bad_verification_code"}, {"the code was not recognized", "run again"}},
};
// clang-format on

}  // namespace

// Zero has to be turned away first because it fills unused slots: the first row is stored as
// {2148916227, 2148916228, 0}, so a lookup of 0 would otherwise report a banned account.
const Refusal* find_xerr(int64_t xerr) {
  if (xerr == 0) return nullptr;
  for (const XerrRow& row : kXerrRows) {
    for (int64_t code : row.codes) {
      // The loop variable is a reference into the table; with a copy of the row, this address
      // would dangle after the return.
      if (code == xerr) return &row.refusal;
    }
  }
  return nullptr;
}

// An empty code would match the unused second slot of the first row and blame the client
// identifier. The comparison is exact and case-sensitive, so "AADSTS7000" does not find
// "AADSTS700016".
const Refusal* find_identity_code(std::string_view code) {
  if (code.empty()) return nullptr;
  for (const IdentityRow& row : kIdentityRows) {
    for (std::string_view known : row.codes) {
      if (known == code) return &row.refusal;
    }
  }
  return nullptr;
}

}  // namespace kr
