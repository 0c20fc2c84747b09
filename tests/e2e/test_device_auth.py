"""Device authorization through the real binary: device code, instruction text,
token polling on its schedule, and how the run ends.

Every case runs over HTTP/2 and HTTP/1.1. The device-code answers say interval 1,
so a poll is due every second after the instruction text; times are compared
with a tolerance (EARLY, LATE) that only a wrong schedule breaks.
"""

import json
import re

import pytest

from standins import (
    ACCESS_TOKEN, DEFAULT, DEVICE_CODE, DEVICE_CODE_VALUE, IDENTITY_HOST, LOGIN, LOGIN_BODY,
    TOKEN, USER_AUTH, XSTS, Answer, device_code_answer, pending_answer, token_answer,
)
from standins.expected import (
    AUTHENTICATED, CODE_EXPIRED, DEVICE_CODE_BODY, DEVICE_STEP, FORM, HAPPY, INSTRUCTIONS,
    KR_AUTH_ERROR, LOGIN_LINE, NOT_HTTPS, POLL_ERROR, TOO_MANY_REDIRECTS, UNTRUSTED,
    built_instructions, error_line, login_line, message_line, no_token_line, poll_body, url,
)

LATER_STAGES = [USER_AUTH, XSTS, XSTS, LOGIN]
BUILT = built_instructions()  # the default answer's message, made from its page and code
TOKEN_URL = url(TOKEN)
CODE_URL = url(DEVICE_CODE)

# A poll may show up this much before its tick or this much after. The stamps
# a tick is judged by (a connection's opening, a request's arrival) are taken
# by the stand-ins' threads, late under load or an emulator; a wrong schedule
# is off by half a period or more.
EARLY = 0.25
LATE = 0.4


class Moment:
    """A time known only to lie between two stamps: the schedule starts once the
    device-code answer is in, after its request arrived (lo) and before the
    test's reader thread got the instruction text (hi), which under load may
    be late."""

    def __init__(self, lo, hi):
        self.lo, self.hi = lo, hi

    def __add__(self, seconds):
        return Moment(self.lo + seconds, self.hi + seconds)


def no_answer_line(address=TOKEN_URL, prefix=POLL_ERROR):
    """A client error's line; the cause is libcurl's wording, on one line."""
    return re.compile(re.escape(f'{prefix}: Post "{address}": '.encode()) + rb"[^\n]+\n")


def stdout_of(*parts):
    """Expected stdout: bytes when every part is bytes, else a regex over all of it
    in which the bytes parts stand for themselves."""
    if all(isinstance(p, bytes) for p in parts):
        return b"".join(parts)
    return re.compile(b"".join(p.pattern if isinstance(p, re.Pattern) else re.escape(p)
                               for p in parts))


def leave_out(answer, *members):
    """`answer` (a JSON one) without some of its members."""
    value = json.loads(answer.body)
    for name in members:
        del value[name]
    return Answer.json(value, status=answer.status)


def per_protocol(value, protocol):
    return value[protocol] if isinstance(value, dict) else value


def check_run(result, exit_code, stdout):
    """Exit status, stdout exactly (bytes, or a regex over all of it), nothing on stderr."""
    result.check_exit(exit_code)
    if isinstance(stdout, re.Pattern):
        result.check(stdout.fullmatch(result.stdout) is not None,
                     f"stdout does not match {stdout.pattern!r}")
    else:
        result.check_stdout(stdout)
    result.check(result.stderr == b"", "something went to stderr")
    return result


def check_requests(result, polls, signed_in, device_code=DEVICE_CODE_VALUE):
    """The device-code post, `polls` token polls, then the later stages or nothing."""
    routes = [r.route for r in result.requests]
    expected = [DEVICE_CODE] + [TOKEN] * polls + (LATER_STAGES if signed_in else [])
    result.check(routes == expected, f"requests went to {routes}, expected {expected}")
    code = result.requests[0]
    result.check((code.method, code.body, code.header("content-type")) == (
        "POST", DEVICE_CODE_BODY, FORM), "the device-code request is not as sent")
    for req in result.requests_to(TOKEN):
        result.check((req.method, req.body, req.header("content-type")) == (
            "POST", poll_body(device_code), FORM), f"poll {req.id} is not as sent")
    if signed_in:
        # The kept token answer is what the next stage sends on.
        ticket = result.requests_to(USER_AUTH)[0].json()["Properties"]["RpsTicket"]
        result.check(ticket == "d=" + ACCESS_TOKEN, f"user authentication got {ticket!r}")
    return result.requests_to(TOKEN)


def shown_at(result, text=INSTRUCTIONS):
    t = result.time_of(text)
    result.check(t is not None, f"{text!r} never appeared on stdout")
    return t


def grid_start(result):
    """When the poll schedule started: between the device-code request's end and
    the instruction text's arrival on stdout."""
    return Moment(result.requests[0].ended, shown_at(result))


def check_near(result, actual, expected, what):
    """actual within EARLY before and LATE after expected (a time or a Moment)."""
    lo, hi = (expected.lo, expected.hi) if isinstance(expected, Moment) else (expected, expected)
    result.check(lo - EARLY <= actual <= hi + LATE,
                 f"{what} came {actual - hi:+.3f} s off its time")


def check_on_grid(result, polls, start, period=1.0):
    """Poll k (from 1) at start + k periods."""
    for k, poll in enumerate(polls, 1):
        check_near(result, result.sent_at(poll), start + k * period, f"poll {k}")


# The schedule and what a sign-in prints.

def test_text_first_then_a_poll_every_interval_until_signed_in(standins, run_binary, protocol):
    standins.script(TOKEN, pending_answer(), pending_answer(), then=DEFAULT)
    result = run_binary()
    check_run(result, 0, HAPPY)
    polls = check_requests(result, polls=3, signed_in=True)
    shown = shown_at(result)
    # Unbuffered: the text is on the pipe before the first poll, and alone.
    result.check(shown < polls[0].time, "the instruction text came after the first poll")
    result.check(result.time_of(AUTHENTICATED) > polls[-1].time, "signed in too early")
    check_on_grid(result, polls, grid_start(result))


def test_a_late_answer_brings_one_poll_at_once_and_the_grid_holds(standins, run_binary,
                                                                  protocol):
    # The poll at 1 s is answered at 2.5 s: the tick at 2 s passed during it.
    standins.script(TOKEN, pending_answer(delay=1.5), pending_answer(), then=DEFAULT)
    result = run_binary()
    check_run(result, 0, HAPPY)
    first, catch_up, on_grid = check_requests(result, polls=3, signed_in=True)
    start = grid_start(result)
    check_near(result, first.time, start + 1, "the late poll")
    check_near(result, catch_up.time, first.ended + 1.5, "the catch-up poll")
    check_near(result, on_grid.time, start + 3, "the poll after it")


def test_arguments_change_nothing(standins, run_binary, protocol):
    result = run_binary(args=["--help", "--version", "-v", "--interval=0", "two words", ""])
    check_run(result, 0, HAPPY)
    polls = check_requests(result, polls=1, signed_in=True)
    check_on_grid(result, polls, grid_start(result))


# (member value or leave it out, other members, the printed line): without a
# message the page and the code make the instruction, as RFC 8628 asks.
@pytest.mark.parametrize("message, others, line", [
    pytest.param(None, {}, BUILT, id="missing"),
    pytest.param(json.dumps(None), {}, BUILT, id="null"),
    pytest.param(json.dumps(42), {}, BUILT, id="a number"),
    pytest.param(json.dumps(""), {}, BUILT, id="empty"),
    # The page and the code are the service's texts: no control character goes through.
    pytest.param(json.dumps(""), {"verification_uri": "https://a.test/\x1b[2J\r\nx\u009b",
                                  "user_code": "AB\x07\n12"},
                 built_instructions("https://a.test/ [2J  x ", "AB  12"), id="empty, controls"),
    # Without either there is nothing to build from: the empty line as before.
    pytest.param(json.dumps(""), {"user_code": ""}, b"\n", id="empty, no user code"),
    pytest.param(None, {"verification_uri": None}, b"\n", id="missing, no page"),
    pytest.param(json.dumps("\u00d6ffne <a&b>\tdann\u2028\u0000 %s %v 100%\r\nZeile 2 \U0001f511"),
                 {}, "\u00d6ffne <a&b>\tdann\u2028\u0000 %s %v 100%\r\nZeile 2 \U0001f511\n"
                 .encode(), id="escapes, UTF-8 and percent signs unchanged"),
])
def test_instruction_text_is_the_message(standins, run_binary, protocol, message, others, line):
    if message is None:
        answer = leave_out(device_code_answer(**others), "message")
    else:
        answer = device_code_answer(message=json.loads(message), **others)
    standins.script(DEVICE_CODE, answer)
    result = run_binary()
    check_run(result, 0, line + AUTHENTICATED + LOGIN_LINE)
    check_requests(result, polls=1, signed_in=True)


# Token answers.

def test_polling_goes_on_through_everything_but_a_sign_in_or_a_give_up(standins, run_binary,
                                                                        protocol):
    # The device code needs escaping on every poll.
    device_code = "Ab9-._~ +&=/\u00e9%"
    escaped = "Ab9-._~+%2B%26%3D%2F%C3%A9%25"
    html = b"<html><body><h1>Bad Gateway</h1></body></html>"
    html_type = [("Content-Type", "text/html")]
    steps = [
        # The status of a poll is not looked at: 400 and 200 with an error alike.
        (pending_answer(status=400), b""),
        (pending_answer(status=200), b""),
        # An error wins over a token that comes with it.
        (token_answer(access_token="early-token", error="authorization_pending"), b""),
        (Answer(status=200), no_token_line("200 OK")),
        (Answer(status=200, body=html, headers=html_type), no_token_line("200 OK")),
        (Answer(status=502, body=html, headers=html_type), no_token_line("502 Bad Gateway")),
        (Answer.json({"token_type": "bearer", "expires_in": 3600}), no_token_line("200 OK")),
        (Answer(status_line="HTTP/1.1 200 Fine", body=b"{}"),
         {"h2": no_token_line("200 OK"), "http/1.1": no_token_line("200 Fine")}),
    ]
    standins.script(DEVICE_CODE, device_code_answer(device_code=device_code))
    standins.script(TOKEN, *[answer for answer, _ in steps], then=DEFAULT)
    result = run_binary()
    lines = b"".join(per_protocol(line, protocol) for _, line in steps)
    check_run(result, 0, INSTRUCTIONS + lines + AUTHENTICATED + LOGIN_LINE)
    polls = check_requests(result, polls=len(steps) + 1, signed_in=True, device_code=escaped)
    check_on_grid(result, polls, grid_start(result))


DENIED = {"error": "access_denied", "error_description": "AADSTS70000: The user declined.",
          "error_codes": [70000]}


@pytest.mark.parametrize("answer, line", [
    pytest.param(Answer.json(DENIED, status=400),
                 b"access_denied: AADSTS70000: The user declined.", id="with a description"),
    pytest.param(Answer.json(DENIED, status=200),
                 b"access_denied: AADSTS70000: The user declined.", id="the same with 200"),
    pytest.param(Answer.json({"error": "access_denied"}, status=400), b"access_denied",
                 id="without a description"),
    pytest.param(Answer.json({"error": "access_denied", "error_description": ""}, status=400),
                 b"access_denied", id="empty description"),
    pytest.param(Answer.json({"error": "expired_token", "access_token": "tok",
                              "error_description": "Code %s \u00fcberholt"}),
                 f"expired_token: Code %s \u00fcberholt\n{POLL_ERROR}: "
                 "the code expired before it was entered; run again".encode(),
                 id="expired_token with a token"),
])
def test_an_error_that_never_clears_ends_the_run(standins, run_binary, protocol, answer, line):
    # Were there another poll, it would sign in.
    standins.script(TOKEN, answer, then=DEFAULT)
    result = run_binary()
    check_run(result, 1, INSTRUCTIONS + message_line(POLL_ERROR, line))
    check_requests(result, polls=1, signed_in=False)


@pytest.mark.parametrize("fault", ["close", "eof", "reset", "rst_stream"])
def test_a_poll_without_an_answer_is_reported_and_doubles_the_period(standins, run_binary,
                                                                     protocol, fault):
    # The device-code connection closes, so the first poll opens a fresh one: a
    # request that dies on a reused connection libcurl quietly sends again.
    standins.script(DEVICE_CODE, device_code_answer().but(close_after=True))
    standins.script(TOKEN, Answer(fault=fault), pending_answer(), then=DEFAULT)
    result = run_binary()
    check_run(result, 0, stdout_of(INSTRUCTIONS, no_answer_line(), AUTHENTICATED, LOGIN_LINE))
    first, second, third = check_requests(result, polls=3, signed_in=True)
    check_near(result, result.sent_at(first), grid_start(result) + 1, "the poll without an answer")
    # Period 2 from the failure on, for every later poll.
    check_near(result, result.sent_at(second), first.ended + 2, "the poll after the failure")
    check_near(result, result.sent_at(third), result.sent_at(second) + 2, "the poll after that")


def test_an_answer_at_the_redirect_limit_keeps_the_period(standins, run_binary, protocol):
    redirects = [Answer.redirect(302, f"{TOKEN_URL}?hop={i}") for i in range(10)]
    standins.script(TOKEN, *redirects, then=DEFAULT)
    result = run_binary()
    # At the redirect limit the client hands the last redirect back: its empty
    # body is an answer without a token.
    limit = (error_line(POLL_ERROR, f"{TOKEN_URL}?hop=9", TOO_MANY_REDIRECTS)
             + no_token_line("302 Found"))
    check_run(result, 0, stdout_of(INSTRUCTIONS, limit, AUTHENTICATED, LOGIN_LINE))
    others = [r.route for r in result.requests if r.route != TOKEN]
    result.check(others == [DEVICE_CODE] + LATER_STAGES, f"requests went to {others}")
    polls = [r for r in result.requests_to(TOKEN) if r.method == "POST"]
    hops = [r for r in result.requests_to(TOKEN) if r.method == "GET"]
    result.check(len(polls) == 2, f"{len(polls)} polls")
    result.check([h.path for h in hops] == [f"{TOKEN[1]}?hop={i}" for i in range(9)],
                 "the redirect hops are not as followed")
    result.check(all(p.body == poll_body() for p in polls), "a poll is not as sent")
    check_on_grid(result, polls, grid_start(result))


def test_a_refused_redirect_keeps_the_period(standins, run_binary, protocol):
    # An answer, if one the client will not follow: no network trouble to back off from.
    plain = f"http://{IDENTITY_HOST}/plain"
    standins.script(TOKEN, Answer.redirect(302, plain), then=DEFAULT)
    result = run_binary()
    refused = error_line(POLL_ERROR, plain, NOT_HTTPS)
    check_run(result, 0, stdout_of(INSTRUCTIONS, refused, AUTHENTICATED, LOGIN_LINE))
    check_on_grid(result, check_requests(result, polls=2, signed_in=True), grid_start(result))


# Ending the run before any poll.

def scripted(answer):
    return lambda standins: standins.script(DEVICE_CODE, answer)


@pytest.mark.parametrize("arrange, line", [
    pytest.param(lambda s: s.host(IDENTITY_HOST, connect=403),
                 f'Post "{CODE_URL}": CONNECT tunnel failed, response 403'.encode(),
                 id="proxy refuses"),
    pytest.param(lambda s: s.host(IDENTITY_HOST, cert="untrusted"),
                 f'Post "{CODE_URL}": {UNTRUSTED}'.encode(), id="untrusted certificate"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer(fault="close")),
                 {"h2": re.compile(re.escape(f'Post "{CODE_URL}": '.encode()) + rb"[^\n]+"),
                  "http/1.1": f'Post "{CODE_URL}": Empty reply from server'.encode()},
                 id="closed before the head"),
    pytest.param(lambda s: s.script(DEVICE_CODE, *[
        Answer.redirect(307, f"{CODE_URL}?hop={i}") for i in range(10)]),
                 f'Post "{CODE_URL}?hop=9": {TOO_MANY_REDIRECTS}'.encode(),
                 id="redirect limit"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer.json({"error": "invalid_client",
                                                              "message": "not shown"}, 400)),
                 f"400 Bad Request\n{DEVICE_STEP}: invalid_client".encode(), id="400"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer(status_line="HTTP/1.1   400 Nope")),
                 {"h2": b"400 Bad Request", "http/1.1": b"400 Nope"}, id="own phrase"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer(status_line="HTTP/1.1 503")),
                 {"h2": b"503 Service Unavailable", "http/1.1": b"503"}, id="no phrase"),
    pytest.param(lambda s: s.script(DEVICE_CODE, device_code_answer().but(status=201)),
                 b"201 Created", id="a good answer with 201"),
    # A 200 that holds no device code: nothing to poll with.
    *[pytest.param(scripted(answer), b"200 OK: no device code in the answer", id=name)
      for name, answer in (
          ("HTML page", Answer(body=b"<html><body>Sign in</body></html>",
                               headers=[("Content-Type", "text/html")])),
          ("cut JSON", device_code_answer().but(cut_after=60)),
          ("JSON without it", leave_out(device_code_answer(), "device_code")),
          ("empty string", device_code_answer(device_code="")),
          ("not a string", device_code_answer(device_code=12345)),
          ("empty body", Answer()))],
    pytest.param(scripted(Answer(status_line="HTTP/1.1 200 \x1bFine", body=b"{}")),
                 {"h2": b"200 OK: no device code in the answer",
                  "http/1.1": b"200  Fine: no device code in the answer"}, id="own phrase, 200"),
])
def test_no_device_code_one_line_and_no_poll(standins, run_binary, protocol, arrange, line):
    # Were there a poll, it would sign in.
    arrange(standins)
    result = run_binary()
    check_run(result, 1, stdout_of(f"{DEVICE_STEP}: ".encode(), per_protocol(line, protocol),
                                   b"\n"))
    routes = {r.route for r in result.requests}
    result.check(routes <= {DEVICE_CODE}, f"requests went to {routes}")
    for req in result.requests:
        result.check(req.body == DEVICE_CODE_BODY, f"request {req.id} is not the device-code post")


# The exit status after a sign-in: 0 only when the login answered exactly 200.

LOGIN_URL = url(LOGIN)


@pytest.mark.parametrize("answer, lines", [
    pytest.param(Answer(status=500, body=b"oops"),
                 message_line(KR_AUTH_ERROR, "500 Internal Server Error") + login_line(b"oops"),
                 id="500"),
    pytest.param(Answer(status=201, body=LOGIN_BODY),
                 message_line(KR_AUTH_ERROR, "201 Created") + login_line(),
                 id="201"),
    pytest.param(Answer(fault="close"), no_answer_line(LOGIN_URL, KR_AUTH_ERROR),
                 id="no answer"),
])
def test_a_login_without_200_exits_1(standins, run_binary, protocol, answer, lines):
    standins.script(LOGIN, answer)
    result = run_binary()
    check_run(result, 1, stdout_of(INSTRUCTIONS, AUTHENTICATED, lines))
    check_requests(result, polls=1, signed_in=True)


# Giving up on time.

# (expires_in, token answers, stdout after the text, exit, polls, when it ends)
@pytest.mark.parametrize("expires_in, answers, tail, exit_code, polls, ends", [
    # The first tick falls on the end of the lifetime: no poll at all.
    pytest.param("1", [pending_answer()], CODE_EXPIRED, 1, 0, 1.0, id="1: no poll"),
    pytest.param("2", [pending_answer()], CODE_EXPIRED, 1, 1, 2.0, id="2: one poll"),
    # A poll still waiting when the lifetime ends is given up there, as if the
    # lifetime had passed between polls.
    pytest.param("2", [pending_answer(delay=1.5)], CODE_EXPIRED, 1, 1, 2.0, id="2: late answer"),
    pytest.param("2", [Answer(fault="close")], stdout_of(no_answer_line(), CODE_EXPIRED), 1, 1,
                 2.0, id="2: no answer"),
    # A number there (as the identity platform sends it) is no lifetime the
    # record takes: the default of 900 s holds.
    pytest.param(1, [pending_answer(), DEFAULT], AUTHENTICATED + LOGIN_LINE, 0, 2, None,
                 id="number 1 ignored"),
])
def test_the_device_code_lifetime_bounds_polling(standins, run_binary, protocol, expires_in,
                                                 answers, tail, exit_code, polls, ends):
    # A closed device-code connection keeps libcurl from resending a faulted poll.
    standins.script(DEVICE_CODE,
                    device_code_answer(expires_in=expires_in).but(close_after=True))
    standins.script(TOKEN, *answers)
    result = run_binary()
    check_run(result, exit_code, stdout_of(INSTRUCTIONS, tail))
    made = check_requests(result, polls=polls, signed_in=exit_code == 0)
    shown = shown_at(result)
    check_on_grid(result, made, grid_start(result))
    if ends is not None:
        result.check(all(p.time < shown + int(expires_in) for p in made),
                     "a poll started after the lifetime")
        # The lifetime counts from the code's arrival: the text's arrival on
        # stdout may come late under load.
        check_near(result, shown_at(result, CODE_EXPIRED), grid_start(result) + ends,
                   "the expiry line")


# Slow: these wait out periods longer than a second.

@pytest.mark.slow
def test_slow_down_adds_five_seconds_from_its_answer(standins, run_binary, protocol):
    # The late answer tells a period counted from the answer (at 2 s) from one
    # counted from the poll (at 1 s).
    standins.script(TOKEN, pending_answer("slow_down", delay=1.0), then=DEFAULT)
    result = run_binary()
    check_run(result, 0, HAPPY)
    first, second = check_requests(result, polls=2, signed_in=True)
    check_near(result, first.time, grid_start(result) + 1, "the slow_down poll")
    check_near(result, second.time, first.ended + 1.0 + 6, "the poll after slow_down")


@pytest.mark.slow
def test_each_poll_without_an_answer_doubles_the_period_again(standins, run_binary, protocol):
    standins.script(DEVICE_CODE, device_code_answer().but(close_after=True))
    standins.script(TOKEN, Answer(fault="close"), Answer(fault="reset"), pending_answer(),
                    then=DEFAULT)
    result = run_binary()
    check_run(result, 0, stdout_of(INSTRUCTIONS, no_answer_line(), no_answer_line(), AUTHENTICATED,
                                    LOGIN_LINE))
    polls = check_requests(result, polls=4, signed_in=True)
    # Period 1, then 2 and 4 from each failure; an answered poll keeps 4.
    sent = [result.sent_at(poll) for poll in polls]
    check_near(result, sent[1], polls[0].ended + 2, "the poll after the first failure")
    check_near(result, sent[2], polls[1].ended + 4, "the poll after the second failure")
    check_near(result, sent[3], sent[2] + 4, "the poll after the answered one")


@pytest.mark.slow
def test_missing_interval_means_five_seconds(standins, run_binary, protocol):
    standins.script(DEVICE_CODE, leave_out(device_code_answer(), "interval"))
    result = run_binary()
    check_run(result, 0, HAPPY)
    polls = check_requests(result, polls=1, signed_in=True)
    check_on_grid(result, polls, grid_start(result), period=5.0)
