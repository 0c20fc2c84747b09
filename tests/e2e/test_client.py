"""The HTTPS client and the stage exchange, seen through the real binary.

The binary takes no arguments, so every case steers it through what its client
honours (proxy, trust roots) and what the stand-ins answer. Most cases end the
run at the device-code exchange, whose message shows a status text or an error
text at once; cases that need a body on the console go on to the login, whose
body is printed as received (about a second, for the one poll).
"""

import gzip
import json
import re
import subprocess
import zlib

import pytest

from standins import (
    DEFAULT, DEVICE_CODE, GAME_HOST, IDENTITY_HOST, LOGIN, LOGIN_BODY, MESSAGE, TOKEN, USER_AUTH,
    USER_AUTH_HOST, USER_TOKEN, XSTS, XSTS_HOST, Answer, StandIns, device_code_answer,
    identity_token, pending_answer,
)
from standins.services import DEFAULTS

FORM = "application/x-www-form-urlencoded"
JSON = "application/json"


def url(route):
    return f"https://{route[0]}{route[1]}"


DEVICE_CODE_URL = url(DEVICE_CODE)
LANDING = (XSTS_HOST, "/landing")
LANDING_URL = url(LANDING)

SIGNED_IN = MESSAGE.encode() + b"\nAuthenticated!\n"
LOGIN_LINE = b"KR Auth Response: " + LOGIN_BODY + b"\n"

UNTRUSTED = "SSL certificate problem: unable to get local issuer certificate"
LOOKUP_FAILED = f"Could not resolve host: {IDENTITY_HOST}"


def device_step(text):
    return b"Device Auth Step: " + (text if isinstance(text, bytes) else text.encode()) + b"\n"


def device_error(cause, address=DEVICE_CODE_URL):
    return device_step(f'Post "{address}": {cause}')


def by_protocol(protocol, h1, h2):
    return h2 if protocol == "h2" else h1


def per_protocol(table):
    """Parameters (protocol, *case) for a table whose last column names the protocols
    a case applies to; parametrising `protocol` directly overrides the fixture."""
    return [pytest.param(protocol, *case[:-1], id=f"{name}-{protocol}")
            for name, case in table.items() for protocol in case[-1]]


# An answer that ends the run at once, with a phrase that shows which
# protocol's status text reached the console.
STOP = Answer(status=403, reason="Stop Here")


def stop_line(protocol):
    return device_step(by_protocol(protocol, "403 Stop Here", "403 Forbidden"))


def user_agent_of(result):
    agent = result.requests[0].header("user-agent")
    result.check(agent is not None and re.fullmatch(r"kr-signin/[0-9]+(\.[0-9]+)*", agent),
                 f"default User-Agent kr-signin/<version>, got {agent!r}")
    return agent


def wire_headers(protocol, host, own, user_agent, content_length):
    """The whole header list a request of ours carries, in wire order."""
    lines = [("Host", host), ("User-Agent", user_agent)]
    if content_length is not None:
        lines.append(("Content-Length", str(content_length)))
    lines += own
    lines.append(("Accept-Encoding", "gzip"))
    if protocol == "h2":
        return [(name.lower(), value) for name, value in lines if name != "Host"]
    return lines


def check_wire_headers(result, request, protocol, own, user_agent, method="POST"):
    body = request.body if method == "POST" else None
    expected = wire_headers(protocol, request.host, own, user_agent,
                            None if body is None else len(body))
    result.check(request.headers == expected,
                 f"request {request.id} headers:\n  {request.headers}\nexpected:\n  {expected}")
    if protocol == "h2":
        pseudo = {":method": method, ":path": request.path, ":scheme": "https",
                  ":authority": request.host}
        result.check(dict(request.pseudo) == pseudo, f"request {request.id} pseudo-headers")
    else:
        result.check(request.request_line == f"{method} {request.path} HTTP/1.1",
                     f"request {request.id} request line")


# Request headers ---------------------------------------------------------------

# Each exchange's own headers as they go out over HTTP/1.1: sorted by name, in
# canonical capitalisation. (route, which request to that route, headers)
EXCHANGE_HEADERS = {
    "device code": (DEVICE_CODE, 0, [("Content-Type", FORM)]),
    "first token poll": (TOKEN, 0, [("Content-Type", FORM)]),
    "second token poll": (TOKEN, 1, [("Content-Type", FORM)]),
    "user authentication": (USER_AUTH, 0, [("Accept", JSON), ("Content-Type", JSON),
                                           ("X-Xbl-Contract-Version", "1")]),
    "XSTS for Xbox Live": (XSTS, 0, [("Content-Type", JSON)]),
    "XSTS for Korrimar": (XSTS, 1, [("Content-Type", JSON)]),
    "login": (LOGIN, 0, [("Accept", JSON), ("Content-Type", JSON)]),
}


def test_every_exchange_sends_exactly_its_headers_in_wire_order(standins, run_binary, protocol):
    standins.script(TOKEN, pending_answer(), then=DEFAULT)
    result = run_binary().check_exit(0).check_stdout(SIGNED_IN + LOGIN_LINE)
    agent = user_agent_of(result)
    result.check(len(result.requests) == 7, "seven requests")
    for name, (route, index, own) in EXCHANGE_HEADERS.items():
        request = result.requests_to(route)[index]
        # No Accept, Expect, Cookie or Content-Type of the client's own.
        check_wire_headers(result, request, protocol, own, agent)
        result.check(request.protocol == protocol, f"{name} over {protocol}")


def test_a_large_body_goes_without_expect(standins, run_binary, protocol):
    # libcurl would ask for 100-continue above 1 MiB; a server that ignores it
    # would hold the poll up.
    standins.expect_continue = False
    device_code = "d" * (2 << 20)
    standins.script(DEVICE_CODE, device_code_answer(device_code=device_code))
    result = run_binary().check_exit(0).check_stdout(SIGNED_IN + LOGIN_LINE)
    [poll] = result.requests_to(TOKEN)
    result.check(dict(poll.form())["device_code"] == device_code, "the whole device code sent")
    check_wire_headers(result, poll, protocol, [("Content-Type", FORM)], user_agent_of(result))


# Status texts ------------------------------------------------------------------

# (answer to the device-code request, status text over HTTP/1.1, over HTTP/2)
STATUS_TEXTS = {
    "raw phrase": (Answer(status_line="HTTP/1.1 400 Nope"), "400 Nope", "400 Bad Request"),
    "leading blanks": (Answer(status_line="HTTP/1.1   400 Nope"), "400 Nope", "400 Bad Request"),
    "inner and trailing blanks kept": (Answer(status_line="HTTP/1.1 502  Bad   Gateway  "),
                                       "502  Bad   Gateway  ", "502 Bad Gateway"),
    "no phrase": (Answer(status_line="HTTP/1.1 201"), "201", "201 Created"),
    "empty phrase": (Answer(status=201, reason=""), "201 ", "201 Created"),
    "other 2xx is unexpected": (Answer(status=202, reason="Taken"), "202 Taken", "202 Accepted"),
    "HTTP/1.0 line": (Answer(status_line="HTTP/1.0 403 Old Server"), "403 Old Server",
                      "403 Forbidden"),
    "after an interim answer": (Answer(status=429, reason="Calm Down", interim=[103]),
                                "429 Calm Down", "429 Too Many Requests"),
    "unregistered code": (Answer(status=599, reason="Odd"), "599 Odd", "599 "),
}


@pytest.mark.parametrize("answer, h1_text, h2_text", STATUS_TEXTS.values(), ids=STATUS_TEXTS)
def test_device_code_status_text(standins, run_binary, protocol, answer, h1_text, h2_text):
    standins.script(DEVICE_CODE, answer)
    result = run_binary().check_exit(1)
    result.check_stdout(device_step(by_protocol(protocol, h1_text, h2_text)))
    result.check([r.route for r in result.requests] == [DEVICE_CODE], "no poll follows")


# HTTP/2 has no reason phrase on the wire: the client adds the registered one.
H2_PHRASES = {
    201: "Created", 203: "Non-Authoritative Information", 204: "No Content",
    206: "Partial Content", 207: "Multi-Status", 226: "IM Used", 304: "Not Modified",
    400: "Bad Request", 401: "Unauthorized", 402: "Payment Required",
    407: "Proxy Authentication Required", 413: "Content Too Large",
    416: "Range Not Satisfiable", 421: "Misdirected Request", 422: "Unprocessable Content",
    425: "Too Early", 428: "Precondition Required", 431: "Request Header Fields Too Large",
    451: "Unavailable For Legal Reasons", 500: "Internal Server Error",
    505: "HTTP Version Not Supported", 508: "Loop Detected",
    511: "Network Authentication Required", 299: "", 499: "",
}


@pytest.mark.parametrize("code, phrase", H2_PHRASES.items(), ids=[str(c) for c in H2_PHRASES])
def test_http2_status_text_takes_the_registered_phrase(standins, run_binary, code, phrase):
    standins.use_protocol("h2")
    standins.script(DEVICE_CODE, Answer(status=code, reason="Not Sent"))
    run_binary().check_exit(1).check_stdout(device_step(f"{code} {phrase}"))


# Error texts -------------------------------------------------------------------

# (host settings for the identity host, cause)
HOST_FAULTS = {
    "untrusted certificate": ({"cert": "untrusted"}, UNTRUSTED),
    "certificate for another host": (
        {"cert": "wrong_host"},
        f"SSL: no alternative certificate subject name matches target host name '{IDENTITY_HOST}'"),
    "expired certificate": ({"cert": "expired"}, "SSL certificate problem: certificate has expired"),
    "proxy refuses the tunnel": ({"connect": 403}, "CONNECT tunnel failed, response 403"),
    "proxy closes on CONNECT": ({"connect": "close"}, "Proxy CONNECT aborted"),
}


@pytest.mark.parametrize("settings, cause", HOST_FAULTS.values(), ids=HOST_FAULTS)
def test_connection_error_text(standins, run_binary, protocol, settings, cause):
    standins.host(IDENTITY_HOST, **settings)
    result = run_binary().check_exit(1).check_stdout(device_error(cause))
    result.check(result.requests == [], "no request got through")


# (answer instead of a head, cause over HTTP/1.1, over HTTP/2); regular expressions.
BROKEN_ANSWERS = {
    "closed": (Answer(fault="close"), "Empty reply from server",
               "HTTP/2 stream 1 was not closed cleanly before end of the underlying stream"),
    "bare FIN": (Answer(fault="eof"), "Empty reply from server",
                 "HTTP/2 stream 1 was not closed cleanly before end of the underlying stream"),
    "reset": (Answer(fault="reset"), "(Recv|Send) failure: Connection reset by peer",
              "(Recv|Send) failure: Connection reset by peer"),
    "stream reset": (Answer(fault="rst_stream"), "(Recv|Send) failure: Connection reset by peer",
                     re.escape("HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)")),
}


@pytest.mark.parametrize("answer, h1_cause, h2_cause", BROKEN_ANSWERS.values(), ids=BROKEN_ANSWERS)
def test_no_head_error_text(standins, run_binary, protocol, answer, h1_cause, h2_cause):
    standins.script(DEVICE_CODE, answer)
    result = run_binary().check_exit(1)
    pattern = re.escape(f'Device Auth Step: Post "{DEVICE_CODE_URL}": ')
    pattern += by_protocol(protocol, h1_cause, h2_cause) + "\n"
    result.check(re.fullmatch(pattern.encode(), result.stdout), f"stdout matches {pattern!r}")
    result.check(len(result.requests) == 1, "the one request, not repeated")


def test_refused_connection_error_text(standins, run_binary):
    port = standins.refusing_port
    result = run_binary({"HTTPS_PROXY": f"http://127.0.0.1:{port}"}).check_exit(1)
    pattern = (re.escape(f'Device Auth Step: Post "{DEVICE_CODE_URL}": Failed to connect to '
                         f'127.0.0.1 port {port} after ') + r"[0-9]+ ms: Couldn't connect to server\n")
    result.check(re.fullmatch(pattern.encode(), result.stdout), "refused, after some ms")


def test_unresolvable_host_error_text(run_binary):
    # Direct, in a namespace with nothing but a downed loopback: the lookup
    # fails at once and never reaches a resolver.
    result = run_binary({"NO_PROXY": "*"}, unshare_net=True, timeout=20).check_exit(1)
    result.check_stdout(device_error(LOOKUP_FAILED))


def test_error_names_the_hop_that_failed(standins, run_binary, protocol):
    standins.host(XSTS_HOST, cert="untrusted")
    standins.script(DEVICE_CODE, Answer.redirect(307, f"//{XSTS_HOST}/landing?from=code"))
    result = run_binary().check_exit(1)
    result.check_stdout(device_error(UNTRUSTED, LANDING_URL + "?from=code"))


def test_error_text_in_a_later_exchange(standins, run_binary, protocol):
    standins.host(GAME_HOST, cert="untrusted")
    result = run_binary().check_exit(1)
    result.check_stdout(SIGNED_IN + f'KR Auth Error: Post "{url(LOGIN)}": {UNTRUSTED}\n'.encode())
