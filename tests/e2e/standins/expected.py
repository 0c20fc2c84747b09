"""The product's side of a sign-in, written once: what kr-signin sends to the
stand-ins and what it prints, for the default answers of `services`.

Every test file takes these from here, so a change in what the binary sends or
prints is a change in one place.

    from standins.expected import HAPPY, SIGNED_IN, error_line, login_line
"""

import re
import urllib.parse

from .services import (
    ACCESS_TOKEN, AUTH_RELYING_PARTY, DEVICE_CODE, DEVICE_CODE_VALUE, IDENTITY_HOST,
    KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN, LOGIN_BODY, MESSAGE, TOKEN, UHS, USER_AUTH,
    USER_AUTH_HOST, USER_CODE, USER_TOKEN, VERIFICATION_URI, XBOX_RELYING_PARTY, XSTS,
)


def url(route):
    """The address of a route, as the binary names it in an error line."""
    return f"https://{route[0]}{route[1]}"


# What it sends ------------------------------------------------------------------

# The compiled-in defaults of a plain `make build`.
CLIENT_ID = "00000000-0000-0000-0000-000000000000"
SCOPE = "XboxLive.SignIn XboxLive.offline_access"
GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code"
USER_AGENT = re.compile(r"kr-signin/[0-9]+(\.[0-9]+)*")

FORM = "application/x-www-form-urlencoded"
JSON = "application/json"

# Each exchange's own headers as they go out over HTTP/1.1: sorted by name, in
# canonical capitalisation. The client adds Host, User-Agent, Content-Length
# before them and Accept-Encoding after.
EXCHANGE_HEADERS = {
    DEVICE_CODE: [("Content-Type", FORM)],
    TOKEN: [("Content-Type", FORM)],
    USER_AUTH: [("Accept", JSON), ("Content-Type", JSON), ("X-Xbl-Contract-Version", "1")],
    XSTS: [("Content-Type", JSON)],
    LOGIN: [("Accept", JSON), ("Content-Type", JSON)],
}

# The form pairs, in order, and the bodies exactly as written.
DEVICE_CODE_FORM = [("client_id", CLIENT_ID), ("scope", SCOPE)]
DEVICE_CODE_BODY = f"client_id={CLIENT_ID}&scope=XboxLive.SignIn+XboxLive.offline_access".encode()


def poll_form(device_code=DEVICE_CODE_VALUE):
    return [("client_id", CLIENT_ID), ("device_code", device_code), ("grant_type", GRANT_TYPE)]


def poll_body(escaped_device_code=DEVICE_CODE_VALUE):
    """A token poll's body; the device code as it goes out, form-escaped."""
    return (f"client_id={CLIENT_ID}&device_code={escaped_device_code}"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code").encode()


def user_auth_body(access_token=ACCESS_TOKEN.encode()):
    return (b'{"Properties":{"AuthMethod":"RPS","SiteName":"' + USER_AUTH_HOST.encode()
            + b'","RpsTicket":"d=' + access_token + b'"},"RelyingParty":"'
            + AUTH_RELYING_PARTY.encode() + b'","TokenType":"JWT"}')


def xsts_body(relying_party, user_token=USER_TOKEN.encode()):
    return (b'{"Properties":{"SandboxId":"RETAIL","UserTokens":["' + user_token
            + b'"]},"RelyingParty":"' + relying_party.encode() + b'","TokenType":"JWT"}')


def login_body(uhs=UHS.encode(), token=KR_XSTS_TOKEN.encode()):
    return b'{"identityToken":"XBL3.0 x=' + uhs + b";" + token + b'","ensureLegacyEnabled":true}'


# The six exchanges of a sign-in in order, each with the body it sends when
# every answer before it was the stand-ins' default.
EXCHANGES = [
    (DEVICE_CODE, DEVICE_CODE_BODY),
    (TOKEN, poll_body()),
    (USER_AUTH, user_auth_body()),
    (XSTS, xsts_body(XBOX_RELYING_PARTY)),
    (XSTS, xsts_body(KR_RELYING_PARTY)),
    (LOGIN, login_body()),
]


def wire_headers(protocol, request, user_agent, own=None, method="POST"):
    """The whole header list a request of ours carries, in wire order; `own`
    defaults to the exchange's headers of the request's route."""
    own = EXCHANGE_HEADERS[request.route] if own is None else own
    lines = [("Host", request.host), ("User-Agent", user_agent)]
    if method == "POST":
        lines.append(("Content-Length", str(len(request.body))))
    lines += own
    lines.append(("Accept-Encoding", "gzip"))
    if protocol == "h2":
        return [(name.lower(), value) for name, value in lines if name != "Host"]
    return lines


def user_agent_of(result):
    """The run's User-Agent, checked to be the default kr-signin/<version>."""
    agent = result.requests[0].header("user-agent")
    result.check(agent is not None and USER_AGENT.fullmatch(agent),
                 f"default User-Agent kr-signin/<version>, got {agent!r}")
    return agent


def check_request_head(result, request, protocol, user_agent, own=None, method="POST"):
    """Exactly our headers in wire order (no Accept, Expect, Cookie of the
    client's own), and the request line or pseudo-headers."""
    expected = wire_headers(protocol, request, user_agent, own, method)
    result.check(request.headers == expected,
                 f"request {request.id} headers:\n  {request.headers}\nexpected:\n  {expected}")
    if protocol == "h2":
        pseudo = {":method": method, ":path": request.path, ":scheme": "https",
                  ":authority": request.host}
        result.check(dict(request.pseudo) == pseudo, f"request {request.id} pseudo-headers")
    else:
        result.check(request.request_line == f"{method} {request.path} HTTP/1.1",
                     f"request {request.id} request line")


# What it prints -----------------------------------------------------------------

# The prefix of each exchange's message, and of the login's answer.
DEVICE_STEP = "Device Auth Step"
POLL_ERROR = "Authentication Request Error"
XBOX_ERROR = "XboxLive Error"
XBOX_STS_ERROR = "XboxLive STS error"
KR_STS_ERROR = "Korrimar STS error"
KR_AUTH_ERROR = "KR Auth Error"
KR_AUTH_RESPONSE = "KR Auth Response"
# The prefix of the line of a run that ends outside any exchange.
RUN_ERROR = "kr-signin"
# The stage an error event of --json names, and the prefix its line has without it.
STAGE_PREFIX = {
    "device_code": DEVICE_STEP,
    "token": POLL_ERROR,
    "user_auth": XBOX_ERROR,
    "xsts_xbox": XBOX_STS_ERROR,
    "xsts_korrimar": KR_STS_ERROR,
    "login": KR_AUTH_ERROR,
    "run": RUN_ERROR,
}


def message_line(prefix, text):
    """An exchange's message: a status text or a decoding complaint."""
    return prefix.encode() + b": " + (text if isinstance(text, bytes) else text.encode()) + b"\n"


INSTRUCTIONS = MESSAGE.encode() + b"\n"
AUTHENTICATED = b"Authenticated!\n"
# The device authorization done: everything a later exchange prints follows this.
SIGNED_IN = INSTRUCTIONS + AUTHENTICATED


def login_line(body=LOGIN_BODY):
    """The login's answer, printed as received: the last line of a sign-in."""
    return message_line(KR_AUTH_RESPONSE, body)


LOGIN_LINE = login_line()


def whole_run(body=LOGIN_BODY):
    """All of stdout of a sign-in whose login answered `body`."""
    return SIGNED_IN + login_line(body)


HAPPY = whole_run()


def error_line(prefix, route, cause):
    """An exchange's message for a request that got no answer to go on with;
    `route` is a route or the address of the hop that failed."""
    address = route if isinstance(route, str) else url(route)
    return message_line(prefix, f'Post "{address}": {cause}')


def no_token_line(status_text):
    return message_line(POLL_ERROR, f"{status_text}: no access token in the answer")


# The explanation lines after a refusal, for the XErr codes of the default answers' tests.
NO_PROFILE_ADVICE = "sign in once at https://www.xbox.com to create one"
NO_PROFILE = ("this Microsoft account has no Xbox profile yet; " + NO_PROFILE_ADVICE
              + " (XErr 2148916233 = 0x8015DC09)")
NOT_IN_FAMILY = ("this account belongs to a child who is not in a family group; an adult adds it"
                 " to a family group at https://family.microsoft.com, then run again"
                 " (XErr 2148916238 = 0x8015DC0E)")

# The identity platform's answer to this build's placeholder client identifier,
# and what the tool then advises.
AADSTS700016 = (f"AADSTS700016: Application with identifier '{CLIENT_ID}' "
                "was not found in the directory 'Microsoft Accounts'.")
CLIENT_ID_ADVICE = ("build with -DKR_CLIENT_ID= set to a registered application's identifier, "
                    "not the placeholder")
UNKNOWN_CLIENT_ID = ("the identity platform does not know this build's client identifier; "
                     + CLIENT_ID_ADVICE)

CODE_EXPIRED = message_line(POLL_ERROR, "device code expired")
WARNING = b"Warning: Inconsistant user hash!\n"
NO_USER_HASH = message_line(KR_AUTH_ERROR, "no user hash in the Korrimar XSTS answer")


def incomplete_line(cause, status_text="200 OK"):
    """The login's line before the KR Auth Response line of an answer that
    arrived incomplete; `cause` is the client's."""
    return message_line(KR_AUTH_ERROR, f"{status_text}: the answer arrived incomplete: {cause}")


def cut_run(body, cause):
    """All of stdout of a sign-in whose login answer was cut after `body`."""
    return SIGNED_IN + incomplete_line(cause) + login_line(body)


# Why a body arrived incomplete: the client's own words, then libcurl's for
# the login (the first stream of its connection over HTTP/2).
GZIP_CORRUPT = "the gzip stream is corrupt"
GZIP_ENDED_EARLY = "the gzip stream ended early"
H2_CUT = "HTTP/2 stream 1 was not closed cleanly before end of the underlying stream"
H2_STREAM_RESET = "HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)"
H2_SHORT = "HTTP/2 stream 1 was not closed cleanly: PROTOCOL_ERROR (err 1)"
CHUNKS_CUT = "transfer closed with outstanding read data remaining"


def bytes_missing(count):
    return f"transfer closed with {count} bytes remaining to read"


NO_DEVICE_CODE = message_line(DEVICE_STEP, "200 OK: no device code in the answer")


def blank_controls(text):
    """A service's text as the binary quotes it: each control character a blank."""
    return re.sub("[\x00-\x1f\x7f-\x9f]", " ", text)


def built_instructions(uri=VERIFICATION_URI, code=USER_CODE):
    """The instruction line made from the page and the code when the answer has no message."""
    return (f"To sign in, use a web browser to open the page {uri} and enter the code {code} "
            "to authenticate.\n").encode()


# Causes of our own in an error line.
TOO_MANY_REDIRECTS = "stopped after 10 redirects"
NOT_HTTPS = "redirect to a non-https address refused"
USER_INFO_REFUSED = "redirect to an address with user information refused"

# libcurl's causes, as the binary passes them on.
UNTRUSTED = "SSL certificate problem: unable to get local issuer certificate"
EXPIRED_CERT = "SSL certificate problem: certificate has expired"
LOOKUP_FAILED = f"Could not resolve host: {IDENTITY_HOST}"


def wrong_host(host_name):
    return f"SSL: no alternative certificate subject name matches target host name '{host_name}'"


# A --remember run ---------------------------------------------------------------

REFRESH_GRANT = "refresh_token"


def refresh_form(refresh_token):
    """The renewal's form pairs, in order."""
    return [("client_id", CLIENT_ID), ("grant_type", REFRESH_GRANT),
            ("refresh_token", refresh_token), ("scope", SCOPE)]


def refresh_body(refresh_token):
    escaped = urllib.parse.quote_plus(refresh_token, safe="-._~")
    return (f"client_id={CLIENT_ID}&grant_type=refresh_token&refresh_token={escaped}"
            "&scope=XboxLive.SignIn+XboxLive.offline_access").encode()


# A renewal's whole stdout: no code, no instruction text.
RENEWED = AUTHENTICATED + LOGIN_LINE

# The stored file's members, in order.
SESSION_MEMBERS = ["version", "client_id", "identity_host", "refresh_token", "saved_at", "session_id"]
SAVED_AT = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")

NO_LOCATION = "neither XDG_STATE_HOME nor HOME is an absolute path"
NO_REFRESH_TOKEN = "the identity platform's answer had no refresh token"
INVALID_ACCOUNT = ("KR_SIGNIN_ACCOUNT is not an account name: it takes 1 to 64 of A-Z a-z 0-9 . _ -, "
                   "beginning with a letter or digit")


# What a refusal of the stored file advises: what fixes that very case.
def chmod_advice(path):
    return f"run chmod 600 {path} or kr-signin --forget"


def remove_link_advice(path):
    return f"run rm {path} to remove the link (what it points to stays)"


def rmdir_advice(path):
    return f"run rmdir {path} if it is empty, or move it away"


def rm_advice(path):
    return f"run rm {path}"


def other_owner_advice(path, uid):
    return f"run rm {path} to remove it (it belongs to uid {uid})"


def dir_link_advice(directory):
    return (f"run rm {directory} to remove the link (what it points to stays); the next run makes "
            "the directory")


def dir_owner_advice(uid):
    return f"run kr-signin as that user (uid {uid})"


def lock_timeout(lock):
    return f"could not lock {lock}: another kr-signin run has held it for 60 seconds"


# A renewal whose session file went while it ran saves nothing.
GONE_MEANWHILE = "it was removed or replaced while the renewal ran"


def session_text(action, path="", reason="", advice="", sign_in="", saved_at=""):
    """The default mode's line for a session event; empty for those of a run
    that went well. For "waiting", path is the lock file's. sign_in: the
    command a person must run, for a --renew or --status run."""
    then = f"; a person must sign in once with {sign_in}" if sign_in else "; signing in with a code"
    lines = {
        "saved": "", "used": "", "replaced": "",
        "discarded": f"the identity platform no longer accepts the session in {path}: {reason}"
                     + then,
        "ignored": f"ignoring {path}: {reason}" + then,
        "refused": f"refusing {path}: {reason}; {advice}",
        "waiting": f"waiting for another kr-signin run to release {path}",
        "kept": f"the session in {path} is kept as it was; run again later",
        "forgotten": f"removed {path}",
        "nothing_stored": f"nothing to remove: no session in {path}",
        "save_failed": reason,
        "not_saved": f"nothing saved in {path}: {reason}",
        "not_flushed": f"saved {path}, but {reason}; a crash before the system writes it out "
                       "may undo the save",
        "no_location": f"nowhere to keep a session: {reason}",
        "read_failed": reason,
        "lock_failed": reason,
        "remove_failed": reason,
        "not_renewed": f"not renewing the session in {path}, as its answer could not be saved: "
                       f"{reason}; it is kept as it was",
        "stopping": f"{reason}; finishing the sign-in so that the session in {path} is not lost, "
                    "then stopping",
        "none": f"no session in {path}; a person must sign in once with {sign_in}",
        "stored": f"stored in {path}, saved at {saved_at}",
        "invalid_account": reason,
    }
    text = lines[action]
    return b"" if not text else message_line("Session", text)
