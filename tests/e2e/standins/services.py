"""The four services as a happy sign-in finds them: default answers per route.

Hosts, paths and relying parties are the binary's compile-time defaults.
Each builder takes overrides so a test changes one member, not the whole answer.
"""

import datetime
import json
import threading

from .answers import Answer

IDENTITY_HOST = "login.microsoftonline.com"
USER_AUTH_HOST = "user.auth.xboxlive.com"
XSTS_HOST = "xsts.auth.xboxlive.com"
GAME_HOST = "api.korrimar.example"

DEVICE_CODE = (IDENTITY_HOST, "/consumers/oauth2/v2.0/devicecode")
TOKEN = (IDENTITY_HOST, "/consumers/oauth2/v2.0/token")
USER_AUTH = (USER_AUTH_HOST, "/user/authenticate")
XSTS = (XSTS_HOST, "/xsts/authorize")
LOGIN = (GAME_HOST, "/authentication/login_with_xbox")
ROUTES = (DEVICE_CODE, TOKEN, USER_AUTH, XSTS, LOGIN)

AUTH_RELYING_PARTY = "http://auth.xboxlive.com"
XBOX_RELYING_PARTY = "http://xboxlive.com"
KR_RELYING_PARTY = f"rp://{GAME_HOST}/"

# The values the default answers carry, for tests to assert against.
USER_CODE = "KRDEMO42"
DEVICE_CODE_VALUE = "device-code-0123456789"
VERIFICATION_URI = "https://www.microsoft.com/link"
MESSAGE = (f"To sign in, use a web browser to open the page {VERIFICATION_URI} "
           f"and enter the code {USER_CODE} to authenticate.")
ACCESS_TOKEN = "access-token"
# Several hundred bytes holding what a real one holds: + / = - _ * !
REFRESH_TOKEN = ("M.C527_BAY.0.U.-Cq*Ze!" + "AbCd+Ef/Gh-Ij_Kl*Mn!Op" * 20
                 + "Qr/St+Uv==")
USER_TOKEN = "user-token"
XBOX_XSTS_TOKEN = "xsts-xbox-token"
KR_XSTS_TOKEN = "xsts-kr-token"
UHS = "hash"
LOGIN_BODY = b'{"sessionTicket":"kr-session-ticket","playerId":"kr-player-1","expiresIn":86400}'


def _instant(offset=datetime.timedelta()):
    # Xbox Live writes seven fractional digits and a Z.
    t = datetime.datetime.now(datetime.timezone.utc) + offset
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond:06d}0Z"


def device_code_answer(**members):
    """200 with the device-code members; `interval` 1 keeps a sign-in fast."""
    value = {
        "user_code": USER_CODE,
        "device_code": DEVICE_CODE_VALUE,
        "verification_uri": VERIFICATION_URI,
        "expires_in": 900,
        "interval": 1,
        "message": MESSAGE,
    }
    value.update(members)
    return Answer.json(value)


def token_answer(**members):
    """200 with an access token: the sign-in is complete."""
    value = {
        "token_type": "bearer",
        "scope": "XboxLive.signin XboxLive.offline_access",
        "expires_in": 3600,
        "ext_expires_in": 3600,
        "access_token": ACCESS_TOKEN,
        "refresh_token": REFRESH_TOKEN,
    }
    value.update(members)
    return Answer.json(value)


# The identity platform's refusal of a refresh token it no longer accepts.
TRACE_ID = "5c1f0e2a-6b7d-4e11-9a3c-2d8f7b6e0100"
INVALID_GRANT_DESCRIPTION = (
    "AADSTS70000: The provided value for the 'refresh_token' is not valid. "
    "The refresh token was already used.\r\n"
    f"Trace ID: {TRACE_ID}\r\n"
    "Correlation ID: 9e8d7c6b-5a49-4382-b1f0-e2d3c4b5a697\r\n"
    "Timestamp: 2026-12-20 18:31:35Z")


def refresh_refusal(error="invalid_grant", description=INVALID_GRANT_DESCRIPTION, status=400,
                    **knobs):
    """An OAuth error answer to a refresh grant."""
    return Answer.json({"error": error, "error_description": description, "error_codes": [70000],
                        "trace_id": TRACE_ID}, status=status, **knobs)


class RefreshTokens:
    """The refresh tokens the identity platform issued. It rotates them: each
    is good for one refresh grant, which issues the next, and a used one is
    refused. The first issued is REFRESH_TOKEN, so a plain sign-in's answer is
    what it always was; every later one contains it too."""

    def __init__(self):
        self._lock = threading.Lock()
        self.issued = []
        self.redeemed = []
        self._live = set()

    def issue(self):
        with self._lock:
            n = len(self.issued) + 1
            token = REFRESH_TOKEN if n == 1 else f"{REFRESH_TOKEN}-{n}"
            self.issued.append(token)
            self._live.add(token)
            return token

    def redeem(self, token):
        with self._lock:
            if token not in self._live:
                return False
            self._live.discard(token)
            self.redeemed.append(token)
            return True

    @property
    def latest(self):
        with self._lock:
            return self.issued[-1] if self.issued else None


def token_service(refresh_tokens):
    """The token endpoint: the device-code grant signs in; the refresh grant
    signs in when its token is live and refuses it with invalid_grant when not."""
    def answer(request):
        try:
            form = dict(request.form())
        except ValueError:  # not a form: as the device-code grant
            form = {}
        if form.get("grant_type") == "refresh_token":
            if not refresh_tokens.redeem(form.get("refresh_token", "")):
                return refresh_refusal()
        return token_answer(refresh_token=refresh_tokens.issue())
    return answer


def pending_answer(error="authorization_pending", status=400, **knobs):
    """What the token endpoint says while the person has not signed in yet."""
    return Answer.json({
        "error": error,
        "error_description": "AADSTS70016: OAuth 2.0 device flow error. Authorization is pending.",
        "error_codes": [70016],
        "error_uri": "https://login.microsoftonline.com/error?code=70016",
    }, status=status, **knobs)


# How long before now the default answers' tokens expired: a token a run
# keeps is used again only while its NotAfter is ahead, so by default every
# renewal fetches the whole chain. A case that keeps tokens sets `valid_for`.
EXPIRED = -datetime.timedelta(hours=1)


def xbox_token_answer(token, uhs=UHS, claims=None, valid_for=EXPIRED):
    """A user-authentication or XSTS answer with one display claim, its
    NotAfter `valid_for` from now (a timedelta, negative: in the past)."""
    claim = {"uhs": uhs}
    claim.update(claims or {})
    return Answer.json({
        "IssueInstant": _instant(valid_for - datetime.timedelta(hours=16)),
        "NotAfter": _instant(valid_for),
        "Token": token,
        "DisplayClaims": {"xui": [claim]},
    })


def user_auth_answer(token=USER_TOKEN, uhs=UHS, valid_for=EXPIRED):
    return xbox_token_answer(token, uhs, valid_for=valid_for)


_XBOX_CLAIMS = {"gtg": "KrPlayer", "xid": "2535400000000001", "agg": "Adult",
                "usr": "195 234", "utr": "190", "prv": "184 185 186"}


def xsts_service(valid_for=EXPIRED, xbox_token=XBOX_XSTS_TOKEN, kr_token=KR_XSTS_TOKEN, uhs=UHS):
    """The XSTS endpoint: a token per relying party, both with the same user
    hash and NotAfter; 400 for any other relying party."""
    def answer(request):
        try:
            relying_party = json.loads(request.body).get("RelyingParty")
        except (ValueError, AttributeError):
            relying_party = None
        if relying_party == XBOX_RELYING_PARTY:
            return xbox_token_answer(xbox_token, uhs, _XBOX_CLAIMS, valid_for)
        if relying_party == KR_RELYING_PARTY:
            return xbox_token_answer(kr_token, uhs, valid_for=valid_for)
        return Answer(status=400)
    return answer


xsts_answer = xsts_service()


def login_answer(body=LOGIN_BODY, status=200):
    return Answer(status=status, body=body, headers=[("Content-Type", "application/json")])


# Each route's default answer; the stand-ins' token endpoint is token_service,
# which remembers the refresh tokens it issued (StandIns.refresh_tokens).
DEFAULTS = {
    DEVICE_CODE: lambda request: device_code_answer(),
    TOKEN: lambda request: token_answer(),
    USER_AUTH: lambda request: user_auth_answer(),
    XSTS: xsts_answer,
    LOGIN: lambda request: login_answer(),
}


def identity_token(uhs=UHS, token=KR_XSTS_TOKEN):
    """The identity token a correct login request carries for the default answers."""
    return f"XBL3.0 x={uhs};{token}"
