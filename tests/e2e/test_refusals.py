"""Refused sign-ins say why: the line after a refusal's status line, built from
the body the service sent, and the service's texts cleaned of control characters.

Every case runs over HTTP/2 and HTTP/1.1 and compares all of stdout.
"""

import json

import pytest

from standins import (
    DEVICE_CODE, KR_RELYING_PARTY, TOKEN, USER_AUTH, XBOX_RELYING_PARTY, XSTS, Answer, xsts_answer,
)
from standins.expected import (
    AADSTS700016, DEVICE_STEP, INSTRUCTIONS, KR_STS_ERROR, LOGIN_LINE, NO_PROFILE, NO_USER_HASH,
    NOT_IN_FAMILY, POLL_ERROR, SIGNED_IN, UNKNOWN_CLIENT_ID, WARNING, XBOX_ERROR, XBOX_STS_ERROR,
    message_line,
)

FAMILY_PAGE = "https://start.ui.xboxlive.com/AddChildToFamily"

# Microsoft's descriptions: several lines, the trace id on the second.
TRACE_ID = "0f6d9c3e-41c2-4a1b-9e60-7d1f2b8c4a00"


def description(first_line):
    return (f"{first_line}\r\nTrace ID: {TRACE_ID}\r\nCorrelation ID: "
            f"5a7c1e2d-0000-4000-8000-000000000001\r\nTimestamp: 2026-12-20 10:00:00Z")


def oauth_error(error, text, status=400):
    return Answer.json({"error": error, "error_description": text, "error_codes": [0],
                        "trace_id": TRACE_ID}, status=status)


def xerr_answer(xerr=None, redirect=None, status=401):
    value = {"Identity": "0", "Message": ""}
    if xerr is not None:
        value["XErr"] = xerr
    if redirect is not None:
        value["Redirect"] = redirect
    return Answer.json(value, status=status)


def on_xsts(party, answer):
    """Arrange: the XSTS request for one relying party gets `answer`."""
    def serve(request):
        asked = json.loads(request.body).get("RelyingParty")
        return answer if asked == party else xsts_answer(request)
    return lambda standins: standins.script(XSTS, serve)


def on(route, *answers):
    return lambda standins: standins.script(route, *answers)


def xbox_live(prefix, *lines):
    return b"".join(message_line(prefix, line) for line in lines)


CASES = [
    # Xbox Live: the XErr line, with the Redirect address when it is https.
    pytest.param(on_xsts(XBOX_RELYING_PARTY, xerr_answer(2148916233)),
                 SIGNED_IN + xbox_live(XBOX_STS_ERROR, b"401 Unauthorized", NO_PROFILE)
                 + WARNING + LOGIN_LINE, 0, id="no Xbox profile"),
    pytest.param(on_xsts(KR_RELYING_PARTY, xerr_answer(2148916238, FAMILY_PAGE)),
                 SIGNED_IN
                 + xbox_live(KR_STS_ERROR, b"401 Unauthorized",
                             f"{NOT_IN_FAMILY}; see {FAMILY_PAGE}") + NO_USER_HASH, 1,
                 id="child outside a family group"),
    pytest.param(on(USER_AUTH, xerr_answer(2148916999, status=403)),
                 SIGNED_IN
                 + xbox_live(XBOX_ERROR, b"403 Forbidden",
                             b"Xbox Live refused this account (XErr 2148916999 = 0x8015DF07)")
                 + LOGIN_LINE, 0, id="unknown code"),
    pytest.param(on_xsts(KR_RELYING_PARTY, xerr_answer(redirect="https://account.xbox.com/x")),
                 SIGNED_IN
                 + xbox_live(KR_STS_ERROR, b"401 Unauthorized",
                             b"Xbox Live refused this account; see https://account.xbox.com/x")
                 + NO_USER_HASH, 1, id="401 with Redirect only"),
    pytest.param(on_xsts(XBOX_RELYING_PARTY,
                         Answer(status=401, body=b"<html><body>XErr 2148916233</body></html>",
                                headers=[("Content-Type", "text/html")])),
                 SIGNED_IN + xbox_live(XBOX_STS_ERROR, b"401 Unauthorized") + WARNING
                 + LOGIN_LINE, 0, id="401 with an HTML body: no more line"),
    pytest.param(on(USER_AUTH, Answer(status=400)),
                 SIGNED_IN
                 + xbox_live(XBOX_ERROR, b"400 Bad Request",
                             b"Xbox Live refused the identity platform's ticket") + LOGIN_LINE, 0,
                 id="user authentication 400 without a body"),

    # The identity platform refuses the device-code request.
    pytest.param(on(DEVICE_CODE, oauth_error("unauthorized_client", description(AADSTS700016))),
                 xbox_live(DEVICE_STEP, b"400 Bad Request",
                           f"unauthorized_client: {AADSTS700016} (trace id {TRACE_ID}); "
                           f"{UNKNOWN_CLIENT_ID}".encode()), 1, id="AADSTS700016"),
    pytest.param(on(DEVICE_CODE, oauth_error("invalid_request",
                                             "AADSTS9\x1b[2J\x1b]0;owned\x07 bad\rrequest", 400)),
                 xbox_live(DEVICE_STEP, b"400 Bad Request",
                           b"invalid_request: AADSTS9 [2J ]0;owned  bad"), 1,
                 id="description with ESC and CR"),
    # No error and nothing on the description's first line: the trace id alone,
    # without a blank in front.
    pytest.param(on(DEVICE_CODE, oauth_error("", "\r\nTrace ID: abc")),
                 xbox_live(DEVICE_STEP, b"400 Bad Request", b"(trace id abc)"), 1,
                 id="only a trace id"),
    # The code given as the error itself has its reason too.
    pytest.param(on(DEVICE_CODE, Answer.json({"error": "AADSTS700016"}, status=400)),
                 xbox_live(DEVICE_STEP, b"400 Bad Request",
                           f"AADSTS700016; {UNKNOWN_CLIENT_ID}".encode()), 1,
                 id="AADSTS code as the error"),

    # A poll that gives up: the first line, the trace id, then a plain line.
    pytest.param(on(TOKEN, oauth_error("invalid_grant", description(
        "AADSTS70000: The provided value for the input parameter 'device_code' is not valid."))),
                 INSTRUCTIONS + xbox_live(POLL_ERROR, b"invalid_grant: AADSTS70000: The provided "
                                          b"value for the input parameter 'device_code' is not "
                                          b"valid. (trace id " + TRACE_ID.encode() + b")"), 1,
                 id="multi-line description with a trace id"),
    pytest.param(on(TOKEN, oauth_error("authorization_declined", description(
        "AADSTS70000: The user declined the request."))),
                 INSTRUCTIONS + xbox_live(POLL_ERROR, b"authorization_declined: AADSTS70000: The "
                                          b"user declined the request. (trace id "
                                          + TRACE_ID.encode() + b")",
                                          b"sign-in was declined in the browser"), 1,
                 id="authorization_declined"),
    pytest.param(on(TOKEN, oauth_error("expired_token\x1b[1m", "AADSTS70019: gone\x1b[0m\n\x9b2J")),
                 INSTRUCTIONS + xbox_live(POLL_ERROR,
                                          b"expired_token [1m: AADSTS70019: gone [0m"), 1,
                 id="poll description with ESC and a line end"),
]


@pytest.mark.parametrize("arrange, stdout, exit_code", CASES)
def test_refusal_says_why(standins, run_binary, protocol, arrange, stdout, exit_code):
    arrange(standins)
    result = run_binary()
    result.check_stdout(stdout).check_exit(exit_code)
    result.check(result.stderr == b"", "something went to stderr")


@pytest.mark.parametrize("status_line, phrase", [
    pytest.param("HTTP/1.1 401 No\tentry", b"401 No entry", id="tab"),
    pytest.param("HTTP/1.1 401 \x1b[2JGone\x7f", b"401  [2JGone ", id="ESC and DEL"),
])
def test_reason_phrase_is_cleaned(standins, run_binary, protocol, status_line, phrase):
    # HTTP/2 carries no reason phrase: the client words the standard one.
    on_xsts(XBOX_RELYING_PARTY, xerr_answer(2148916233).but(status_line=status_line))(standins)
    result = run_binary().check_exit(0)
    if protocol == "h2":
        phrase = b"401 Unauthorized"
    result.check_stdout(SIGNED_IN + xbox_live(XBOX_STS_ERROR, phrase, NO_PROFILE) + WARNING
                        + LOGIN_LINE)
