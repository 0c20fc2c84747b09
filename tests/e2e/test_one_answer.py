"""One request, one answer, in either way the program can run.

With the TLS tap bound, the client reuses connections and HTTP/2, and sends
a request again only when the server said it was not processed or nothing of
it went out. Without it (a build that leaves the tap out, `make unbound-test`)
each request goes once, on a fresh HTTP/1.1 connection closed after it, and
an answer whose end is the connection's close counts as cut. In both, no
request reaches a service twice and no cut answer is printed as a whole one;
a resend the server allowed becomes a failure without the tap, which is sound.

The program's --version says which way it runs; KR_RESEND_GUARD says which
way the build under test must (runner.resend_guard()). A program whose tap is
bound but passed by (kr-signin-bypassed: an LD_AUDIT module binds libcurl's
calls to libssl's own) says it is bound, sees none of its first connection's
bytes, and from the next exchange on runs as one without the tap: every case
below faults a later exchange, so it must hold as without the tap.
"""

from dataclasses import dataclass

import pytest

from checked_signin import (
    ALL_SIX, RESET, SHORT, check_no_secret_leaked, check_stdout, error_line, faulty, poll_error,
    replaced, serve_checking,
)
from standins import LOGIN, LOGIN_BODY, TOKEN, XSTS, pending_answer, resend_guard
from standins.expected import (
    AUTHENTICATED, CLOSE_UNSEEN, HAPPY, INSTRUCTIONS, INVALID_LENGTH, KR_STS_ERROR, LOGIN_LINE,
    NO_CLOSE_NOTIFY, RESEND_GUARD_LINES, cut_run,
)

EMPTY_REPLY = "Empty reply from server"
H2_NO_ERROR = "HTTP/2 stream 1 was not closed cleanly: NO_ERROR (err 0)"
H2_CANCEL = "HTTP/2 stream 3 was not closed cleanly: CANCEL (err 8)"
# A stream the server's GOAWAY left open, its connection closed under it.
H2_UNCLOSED = "HTTP/2 stream 3 was not closed cleanly before end of the underlying stream"
KR_STS_FAILED = INSTRUCTIONS + AUTHENTICATED


@dataclass
class Expected:
    stdout: bytes
    exit: int
    requests: str  # the routes asked, in order: "code token ..."


@dataclass
class Case:
    name: str
    arrange: object    # callable(standins), after the checking services are set up
    protocols: tuple   # what the stand-ins offer: ("h2", "http/1.1") or ("http/1.1",)
    # What the run gives, by the protocol it ran over ("h2" only with the tap
    # bound: without it the client asks for HTTP/1.1 alone).
    expected: object   # callable(protocol, bound) -> Expected


def same(stdout, exit, requests):
    return lambda protocol, bound: Expected(stdout, exit, requests)


def xsts_failed(cause):
    return Expected(KR_STS_FAILED + error_line(KR_STS_ERROR, XSTS, cause), 1,
                    "code token user xsts xsts")


def resent_on_h2(protocol, bound):
    """A request the server turned away unprocessed: sent again at once with
    the tap; over HTTP/1.1 the stand-in just closes, and it is not."""
    if protocol == "h2":
        return Expected(HAPPY, 0, "code token user xsts xsts xsts login")
    return xsts_failed(EMPTY_REPLY)


def close_delimited(protocol, bound):
    if bound:
        return Expected(HAPPY, 0, ALL_SIX)
    return Expected(cut_run(LOGIN_BODY, CLOSE_UNSEEN), 1, ALL_SIX)


BOTH = ("h2", "http/1.1")
HTTP1 = ("http/1.1",)

CASES = [
    Case("whole sign-in", lambda s: None, BOTH, same(HAPPY, 0, ALL_SIX)),
    # The server may have acted on each of these: nothing is sent again.
    Case("XSTS Korrimar reset with CANCEL", faulty(XSTS, nth=2, fault="rst_stream",
                                                   rst_code="CANCEL"), BOTH,
         lambda protocol, bound: xsts_failed(H2_CANCEL if protocol == "h2" else RESET)),
    Case("XSTS Korrimar under a GOAWAY naming its own stream", faulty(XSTS, nth=2, fault="goaway_own"),
         BOTH, lambda protocol, bound: xsts_failed(H2_UNCLOSED if protocol == "h2" else EMPTY_REPLY)),
    Case("XSTS Korrimar read, then its connection closed", faulty(XSTS, nth=2, fault="close"), HTTP1,
         lambda protocol, bound: xsts_failed(EMPTY_REPLY)),
    Case("token poll reset before the head", faulty(TOKEN, fault="reset"), BOTH,
         same(INSTRUCTIONS + poll_error(RESET) + AUTHENTICATED + LOGIN_LINE, 0,
              "code token token user xsts xsts login")),
    # The server said it did not process these.
    Case("XSTS Korrimar refused", faulty(XSTS, nth=2, fault="refused_stream"), BOTH, resent_on_h2),
    Case("XSTS Korrimar on a closing connection", faulty(XSTS, nth=2, fault="goaway"), BOTH,
         resent_on_h2),
    # A kept-alive connection the server closed between two polls: the next
    # poll goes out once, on a fresh connection.
    Case("connection closed between two polls", replaced(TOKEN, pending_answer(close_after=True)),
         BOTH, same(HAPPY, 0, "code token token user xsts xsts login")),
    # No cut answer passes for a whole one.
    Case("login cut by RST_STREAM NO_ERROR",
         faulty(LOGIN, framing="close", cut_after=30, cut="rst_stream", rst_code="NO_ERROR"), BOTH,
         lambda protocol, bound: Expected(
             cut_run(LOGIN_BODY[:30], H2_NO_ERROR if protocol == "h2" else RESET), 1, ALL_SIX)),
    Case("close-delimited login cut by a bare FIN",
         faulty(LOGIN, framing="close", cut_after=60, cut="eof"), HTTP1,
         lambda protocol, bound: Expected(
             cut_run(LOGIN_BODY[:60], NO_CLOSE_NOTIFY if bound else CLOSE_UNSEEN), 1, ALL_SIX)),
    Case("close-delimited login, all of it, then close_notify", faulty(LOGIN, framing="close"),
         HTTP1, close_delimited),
    *[Case(f"login with Content-Length {shown}", faulty(LOGIN, headers=headers), HTTP1,
           same(cut_run(LOGIN_BODY[:60], INVALID_LENGTH), 1, ALL_SIX))
      for shown, headers in (
          ("60x", [("Content-Length", "60x")]),
          ("+60", [("Content-Length", "+60")]),
          ("60, 81", [("Content-Length", "60, 81")]),
          ("81 and 60", [("Content-Length", "81"), ("Content-Length", "60")]))],
]


def mode_of(run_binary):
    """True when the program runs with its tap bound; its --version must say
    what the build under test is for."""
    result = run_binary(args=["--version"]).check_exit(0)
    line = result.stdout.decode().rstrip("\n").rsplit("\n", 1)[-1]
    expected = RESEND_GUARD_LINES[resend_guard()]
    result.check(line == expected, f"--version says {line!r}, not {expected!r}")
    return resend_guard() == "bound"


@pytest.mark.parametrize("case, offered", [
    pytest.param(case, protocol, id=f"{case.name} [{protocol}]")
    for case in CASES for protocol in case.protocols])
def test_one_answer(standins, run_binary, case, offered):
    bound = mode_of(run_binary)
    standins.use_protocol(offered)
    serve_checking(standins)
    case.arrange(standins)
    result = run_binary()
    protocol = offered if bound else "http/1.1"
    expected = case.expected(protocol, bound)
    check_stdout(result, expected.stdout)
    result.check_exit(expected.exit)
    asked = " ".join(SHORT.get(r.route, r.path) for r in result.requests)
    result.check(asked == expected.requests, f"requests {asked!r}, expected {expected.requests!r}")
    check_no_secret_leaked(result)
    # A program that finds its tap passed by has sent its first request as
    # one with the tap.
    later = result.requests[1:] if resend_guard() == "bypassed" else result.requests
    used = {r.protocol for r in later}
    result.check(used <= {protocol}, f"requests went over {used}, not {protocol} alone")
    if not bound:
        # Each request on a connection of its own, which carried nothing else.
        connections = [r.connection for r in result.requests]
        result.check(len(set(connections)) == len(connections), "a connection carried two requests")
        result.check(all(not c.discarded for c in result.connections),
                     "a request went into a connection the server was closing")
