#include "keeping/kept_tokens.hpp"

#include <limits>
#include <utility>

namespace kr {
namespace {

KeptToken kept_from(const XboxTokenAnswer& answer) {
  const auto& claims = answer.display_claims.xui;
  return {answer.token, answer.not_after.unix_seconds, claims.empty() ? "" : claims.front().uhs};
}

void fill(XboxTokenAnswer& target, const KeptToken& kept, Secret secret, Reporter& reporter) {
  reporter.hide(kept.token, secret);
  target.token = kept.token;
  target.not_after = PointInTime{.unix_seconds = kept.not_after, .set = true};
  target.display_claims.xui.clear();
  if (kept.uhs.empty()) return;
  XboxDisplayClaim claim;
  claim.uhs = kept.uhs;
  target.display_claims.xui.push_back(std::move(claim));
}

}  // namespace

bool still_valid(int64_t not_after, int64_t now) {
  // Neither side may wrap, whatever a file holds or the clock says.
  if (now > std::numeric_limits<int64_t>::max() - kKeptMarginSeconds) return false;
  return not_after > now + kKeptMarginSeconds;
}

KeptUse kept_use(const KeptTokens& tokens, int64_t now) {
  if (!tokens.korrimar_xsts.token.empty() && !tokens.korrimar_xsts.uhs.empty() &&
      still_valid(tokens.korrimar_xsts.not_after, now)) {
    return KeptUse::kXstsTokens;
  }
  if (!tokens.user.token.empty() && still_valid(tokens.user.not_after, now)) {
    return KeptUse::kUserToken;
  }
  return KeptUse::kNone;
}

std::vector<std::string_view> kept_names(KeptUse use) {
  switch (use) {
    case KeptUse::kNone:
      break;
    case KeptUse::kUserToken:
      return {"user_token"};
    case KeptUse::kXstsTokens:
      return {"user_token", "xsts_xbox", "xsts_korrimar"};
  }
  return {};
}

std::string kept_tokens_build(const Settings& settings) {
  std::string build;
  for (const std::string* part :
       {&settings.client_id, &settings.user_auth_host, &settings.xsts_host, &settings.site_name,
        &settings.auth_relying_party, &settings.xbox_relying_party,
        &settings.korrimar_relying_party}) {
    if (!build.empty()) build += ' ';
    build += *part;
  }
  return build;
}

XboxTokens take_kept(const KeptTokens& tokens, KeptUse use, Reporter& reporter) {
  XboxTokens taken;
  if (use == KeptUse::kNone) return taken;
  fill(taken.user_token, tokens.user, Secret::kUserToken, reporter);
  if (use != KeptUse::kXstsTokens) return taken;
  fill(taken.xsts_xbox, tokens.xbox_xsts, Secret::kXstsToken, reporter);
  fill(taken.xsts_korrimar, tokens.korrimar_xsts, Secret::kXstsToken, reporter);
  return taken;
}

std::optional<KeptTokens> tokens_to_keep(const XboxTokens& chain, std::string_view session_id,
                                         std::string_view build, int64_t now) {
  if (session_id.empty()) return std::nullopt;
  for (const XboxTokenAnswer* answer :
       {&chain.user_token, &chain.xsts_xbox, &chain.xsts_korrimar}) {
    if (answer->token.empty() || !answer->not_after.set) return std::nullopt;
  }
  if (!still_valid(chain.user_token.not_after.unix_seconds, now)) return std::nullopt;
  KeptTokens tokens{std::string(session_id), std::string(build), kept_from(chain.user_token),
                    kept_from(chain.xsts_xbox), kept_from(chain.xsts_korrimar)};
  tokens.user.uhs.clear();
  // Without a hash the login could not be made from the file.
  if (tokens.korrimar_xsts.uhs.empty()) return std::nullopt;
  return tokens;
}

}  // namespace kr
