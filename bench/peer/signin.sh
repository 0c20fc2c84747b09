#!/usr/bin/env bash
# The sign-in as a person would script it with the curl command line and jq:
# the same six exchanges, in the same order, with the same bodies and headers.
# The benchmark runs it beside the product. Proxy and trust roots come from
# HTTPS_PROXY and SSL_CERT_FILE; hosts and client identifier from the
# environment, defaulting to the product's build settings.
set -euo pipefail

client_id=${KR_CLIENT_ID:-00000000-0000-0000-0000-000000000000}
identity_host=${KR_IDENTITY_HOST:-login.microsoftonline.com}
user_auth_host=${KR_USER_AUTH_HOST:-user.auth.xboxlive.com}
xsts_host=${KR_XSTS_HOST:-xsts.auth.xboxlive.com}
game_host=${KR_GAME_HOST:-api.korrimar.example}

curl_args=(--silent --show-error)
if [ -n "${HTTPS_PROXY:-}" ]; then curl_args+=(--proxy "$HTTPS_PROXY"); fi
if [ -n "${SSL_CERT_FILE:-}" ]; then curl_args+=(--cacert "$SSL_CERT_FILE"); fi

# JSON body on standard input (jq -j: no line end after it), extra headers as
# arguments.
post_json() {
  local url=$1
  shift
  curl "${curl_args[@]}" "$@" --data-binary @- "$url"
}

device=$(curl "${curl_args[@]}" \
  --data-urlencode "client_id=$client_id" \
  --data-urlencode "scope=XboxLive.SignIn XboxLive.offline_access" \
  "https://$identity_host/consumers/oauth2/v2.0/devicecode")
jq -r '.message // ""' <<<"$device"
device_code=$(jq -r '.device_code // ""' <<<"$device")
interval=$(jq -r '.interval // 5' <<<"$device")
expires_in=$(jq -r '.expires_in // 900' <<<"$device")

deadline=$((SECONDS + expires_in))
while :; do
  if ((SECONDS >= deadline)); then
    echo "The device code expired before the sign-in was completed." >&2
    exit 1
  fi
  sleep "$interval"
  token=$(curl "${curl_args[@]}" \
    --data-urlencode "client_id=$client_id" \
    --data-urlencode "device_code=$device_code" \
    --data-urlencode "grant_type=urn:ietf:params:oauth:grant-type:device_code" \
    "https://$identity_host/consumers/oauth2/v2.0/token")
  if ! jq -e 'has("error")' >/dev/null <<<"$token"; then break; fi
done
echo "Authenticated!"
access_token=$(jq -r '.access_token // ""' <<<"$token")

user=$(jq -ncj --arg site "$user_auth_host" --arg ticket "d=$access_token" \
  '{Properties: {AuthMethod: "RPS", SiteName: $site, RpsTicket: $ticket},
    RelyingParty: "http://auth.xboxlive.com", TokenType: "JWT"}' |
  post_json "https://$user_auth_host/user/authenticate" \
    -H "x-xbl-contract-version: 1" -H "Content-Type: application/json" \
    -H "Accept: application/json")
user_token=$(jq -r '.Token // ""' <<<"$user")

xsts() {
  jq -ncj --arg token "$user_token" --arg party "$1" \
    '{Properties: {SandboxId: "RETAIL", UserTokens: [$token]},
      RelyingParty: $party, TokenType: "JWT"}' |
    post_json "https://$xsts_host/xsts/authorize" -H "Content-Type: application/json"
}
xbox=$(xsts "http://xboxlive.com")
korrimar=$(xsts "rp://$game_host/")

xbox_uhs=$(jq -r '.DisplayClaims.xui[0].uhs // ""' <<<"$xbox")
uhs=$(jq -r '.DisplayClaims.xui[0].uhs // ""' <<<"$korrimar")
if [ "$uhs" != "$xbox_uhs" ]; then printf 'Warning: Inconsistant user hash!'; fi
korrimar_token=$(jq -r '.Token // ""' <<<"$korrimar")

login=$(jq -ncj --arg identity "XBL3.0 x=$uhs;$korrimar_token" \
  '{identityToken: $identity, ensureLegacyEnabled: true}' |
  post_json "https://$game_host/authentication/login_with_xbox" \
    -H "Content-Type: application/json" -H "Accept: application/json")
printf 'KR Auth Response: %s\n' "$login"
