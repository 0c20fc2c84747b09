// The secrets a run holds, kept out of everything it prints: each is replaced
// by its bracketed name wherever it shows in a text, in every form a text can
// hold it in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr {

enum class Secret { kDeviceCode, kAccessToken, kRefreshToken, kUserToken, kXstsToken };

// "[device code]", "[access token]", "[refresh token]", "[user token]", "[XSTS token]".
std::string_view secret_name(Secret secret);

class SecretMask {
 public:
  // From now on value is hidden: as it is, as a form post sends it, as JSON
  // (a request body, the stored session) holds it, with its control
  // characters blanked as a quoted service text has them, and escaped as a
  // quoted address has them. Empty: nothing.
  void add(std::string_view value, Secret secret);

  bool empty() const { return forms_.empty(); }

  // text with each hidden form replaced by its secret's name; where forms
  // overlap, the one that starts first, and of those the longest, wins.
  std::string apply(std::string_view text) const;

 private:
  struct Form {
    std::string text;
    Secret secret;
  };
  std::vector<Form> forms_;  // longest first
};

}  // namespace kr
