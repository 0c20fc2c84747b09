"""A sign-in whose services check what they are given, with credentials that
are easy to find: the ground for the fault and secret tests.

The services answer a wrong or empty credential with a 401 or an OAuth error,
as the real ones do, so a fault in one exchange shows its true consequence in
the later ones. Every credential carries the marker SECRET, so one search
finds any of them, or a piece of one, in what the binary printed.
"""

import re

from standins import (
    DEVICE_CODE, KR_RELYING_PARTY, LOGIN, TOKEN, UHS, USER_AUTH, XBOX_RELYING_PARTY, XSTS, Answer,
    device_code_answer, identity_token, login_answer, token_answer, xbox_token_answer,
)
from standins.expected import (
    DEVICE_STEP, KR_AUTH_ERROR, KR_AUTH_RESPONSE, KR_STS_ERROR, POLL_ERROR, XBOX_STS_ERROR,
    error_line, message_line, no_token_line, url,
)

MARKER = b"SECRET"
DEVICE = "dc-SECRET-device-4f1e9a0b"
ACCESS = "at-SECRET-access-77c2b0d4"
REFRESH = "rt-SECRET-refresh-1b8d33e7"
USER = "ut-SECRET-user-90aa1c5f"
XBOX_XSTS = "xx-SECRET-xsts-xbox-5e6f7081"
KR_XSTS = "xk-SECRET-xsts-kr-c3d2e1f0"
SECRETS = (DEVICE, ACCESS, REFRESH, USER, XBOX_XSTS, KR_XSTS)

# Which credential each service may receive; the others go nowhere.
ALLOWED = {DEVICE_CODE: (), TOKEN: (DEVICE,), USER_AUTH: (ACCESS,), XSTS: (USER,),
           LOGIN: (KR_XSTS,)}
SHORT = {DEVICE_CODE: "code", TOKEN: "token", USER_AUTH: "user", XSTS: "xsts", LOGIN: "login"}

URL = {route: url(route) for route in SHORT}


# The services, checking what they are given.
def code_service(request):
    return device_code_answer(device_code=DEVICE)


BAD_DEVICE_CODE = Answer.json({"error": "invalid_grant",
                               "error_description": "AADSTS70000: The device code is not valid."},
                              status=400)


def token_service(request):
    if dict(request.form()).get("device_code") != DEVICE:
        return BAD_DEVICE_CODE
    return token_answer(access_token=ACCESS, refresh_token=REFRESH)


def user_service(request):
    if request.json()["Properties"]["RpsTicket"] != "d=" + ACCESS:
        return Answer(status=401)
    return xbox_token_answer(USER)


def xsts_service(request):
    value = request.json()
    token = {XBOX_RELYING_PARTY: XBOX_XSTS, KR_RELYING_PARTY: KR_XSTS}.get(value["RelyingParty"])
    if value["Properties"]["UserTokens"] != [USER] or token is None:
        return Answer(status=401)
    return xbox_token_answer(token)


def login_service(request):
    if request.json().get("identityToken") != identity_token(UHS, KR_XSTS):
        return Answer(status=401, body=b'{"error":"unauthorized"}')
    return login_answer()


SERVICES = {DEVICE_CODE: code_service, TOKEN: token_service, USER_AUTH: user_service,
            XSTS: xsts_service, LOGIN: login_service}


def serve_checking(standins):
    for route, service in SERVICES.items():
        standins.script(route, then=service)


def changed(route, *changes):
    """Arrange: the service's own answers on `route`, the first ones changed by
    the knobs in `changes` (a dict each; None leaves that answer alone)."""
    service = SERVICES[route]

    def answer(knobs):
        return service if knobs is None else lambda r: service(r).but(**knobs)

    return lambda standins: standins.script(route, *map(answer, changes), then=service)


def faulty(route, nth=1, **knobs):
    """Arrange: the nth answer on `route` is the service's own, changed by knobs."""
    return changed(route, *[None] * (nth - 1), knobs)


def replaced(route, answer, nth=1):
    """Arrange: the nth answer on `route` is `answer`."""
    service = SERVICES[route]

    def arrange(standins):
        standins.script(route, *[service] * (nth - 1), answer, then=service)
    return arrange


def arranged(*steps):
    def arrange(standins):
        for step in steps:
            step(standins)
    return arrange


def host(name, **settings):
    return lambda standins: standins.host(name, **settings)


# What the binary prints against these services, beyond standins.expected.
ALL_SIX = "code token user xsts xsts login"
RESET = "CONNECTION RESET"  # see normalise()
STATUS_401 = (message_line(XBOX_STS_ERROR, "401 Unauthorized")
              + message_line(KR_STS_ERROR, "401 Unauthorized"))
NO_TOKEN = no_token_line("200 OK")
GAVE_UP = message_line(POLL_ERROR, "invalid_grant: AADSTS70000: The device code is not valid.")


def code_error(cause):
    return error_line(DEVICE_STEP, DEVICE_CODE, cause)


def poll_error(cause):
    return error_line(POLL_ERROR, TOKEN, cause)


def login_error(cause):
    return error_line(KR_AUTH_ERROR, LOGIN, cause)


# libcurl words a TCP reset by the socket call that meets it first: a read, or
# a write of its own (an HTTP/2 frame, a TLS record) before or after the RST.
RESET_CAUSES = rb"Recv failure: Connection reset by peer|Send failure: (Connection reset by peer|Broken pipe)"


def normalise(stdout):
    """Blank out what differs from run to run or machine to machine: libcurl's
    timings, the port, which socket call met a reset, OpenSSL's version."""
    stdout = re.sub(rb"after \d+ ms", b"after N ms", stdout)
    stdout = re.sub(rb"OpenSSL/\d[\w.]*: ", b"OpenSSL/VERSION: ", stdout)
    stdout = re.sub(RESET_CAUSES, RESET.encode(), stdout)
    return re.sub(rb"127\.0\.0\.1 port \d+", b"127.0.0.1 port PORT", stdout)


def check_stdout(result, expected):
    got = normalise(result.stdout)
    if got == expected:
        return
    if len(got) + len(expected) > 100_000:  # no 10 MB report
        at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                  min(len(got), len(expected)))
        raise AssertionError(
            f"stdout differs from byte {at} on ({len(got)} B, expected {len(expected)} B): "
            f"got {got[max(0, at - 60):at + 60]!r}, expected {expected[max(0, at - 60):at + 60]!r}")
    result.fail(f"stdout differs; expected:\n  {expected!r}\ngot:\n  {got!r}")


def check_no_secret_leaked(result, more=()):
    """Nothing but the login answer (last on stdout) may carry a credential or a
    request body, and each credential reaches only the service it is for.
    `more`: other texts that must not be printed."""
    before_login = result.stdout.split(f"{KR_AUTH_RESPONSE}: ".encode(), 1)[0]
    leaked = [s for s in SECRETS + tuple(more) if s.encode() in before_login]
    result.check(not leaked and MARKER not in before_login,
                 f"a credential was printed: {leaked or 'a piece of one'}")
    result.check(result.stderr == b"", "the tool wrote to standard error")
    for request in result.requests:
        result.check(not request.body or request.body not in before_login,
                     f"the body of request {request.id} was printed")
        sent = request.body + b"".join(v.encode("latin-1") for _, v in request.headers)
        wrong = [s for s in SECRETS if s.encode() in sent and s not in ALLOWED.get(request.route, ())]
        result.check(not wrong, f"{wrong} went to {request.route}")
