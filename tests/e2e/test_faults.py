"""Faults on the way to each service, one table: what the binary prints, how it
exits, which requests reached the services, and that no credential leaked.

Each row runs against the checking services of checked_signin, on HTTP/2 and
on HTTP/1.1 unless the fault sits below HTTP ("any") or exists on one only.
"""

import dataclasses
import json
import random
import re
from dataclasses import dataclass

import pytest

from checked_signin import (
    ALL_SIX, DEVICE, NO_TOKEN, RESET, SHORT, STATUS_401, arranged, changed,
    check_no_secret_leaked, check_stdout, code_error, code_service, faulty, host, login_error,
    poll_error, replaced, serve_checking, xsts_service, token_service,
)
from json_events import as_default_mode, events
from standins import (
    DEVICE_CODE, GAME_HOST, IDENTITY_HOST, LOGIN, LOGIN_BODY, TOKEN, USER_AUTH, XSTS, Answer,
    device_code_answer, login_answer, pending_answer, program_path,
)
from standins.expected import (
    AUTHENTICATED, CODE_EXPIRED, DEVICE_STEP, EXPIRED_CERT, GZIP_CORRUPT, GZIP_ENDED_EARLY,
    H2_SHORT, H2_STREAM_RESET, HAPPY, INSTRUCTIONS, KR_AUTH_ERROR, KR_STS_ERROR, LOGIN_LINE,
    NO_DEVICE_CODE, NO_USER_HASH, USER_INFO_REFUSED, WARNING, XBOX_ERROR, XBOX_STS_ERROR,
    cut_run, error_line, message_line, whole_run, wrong_host,
)

PROXY_CREDENTIALS = ("kr-proxy", "pw-SECRET-proxy-3a9d")

BOTH = ("h2", "http/1.1")
ANY = ("any",)  # below HTTP: the protocol cannot matter

# Bodies for the rows.
LINES = b"".join(b"line %d of the answer\n" % i for i in range(40))
MIB = 1024 * 1024
SEVEN_MB = random.Random(6).randbytes(7 * MIB)
OVER_LIMIT = b"x" * (8 * MIB + 1)
# About 65 KB of gzip.
BOMB = Answer(body=bytes(64 * MIB), gzip="ok", headers=[("Content-Type", "application/json")])
TOO_BIG = "answer body over 8 MiB"
RAW_BYTES = (bytes(range(32)) + b"\x7f \xff\xfe \xc3( \xed\xa0\x80 \xf4\x90\x80\x80 %s%n%v "
             b"\\u0000 \x1b[2J\x1b]0;title\x07 \xe2\x80\xa8 end")


def big_token_answer(padding):
    def answer(request):
        plain = token_service(request)
        if plain.status != 200:
            return plain
        return Answer.json(dict(json.loads(plain.body), padding="p" * padding))
    return answer


def short_lived_code(request):
    return device_code_answer(device_code=DEVICE, expires_in="3")


def odd_case_code_answer(request):
    plain = code_service(request)
    packed = plain.but(gzip="ok")
    length = len(packed.encoded_body())
    return packed.but(headers=[("cOnTeNt-TyPe", "application/json"),
                               ("CONTENT-ENCODING", "GZip"), ("content-LENGTH", str(length))])


def repeated_type(request):
    answer = xsts_service(request)
    return answer.but(headers=[("Content-Type", "text/html; charset=iso-8859-1"),
                               ("Content-Type", "application/json")])


# Checks some rows add.
def polls_on_two_connections(result, protocol):
    first, second = result.requests_to(TOKEN)
    result.check(first.connection != second.connection, "the second poll reused the closed connection")
    conn = next(c for c in result.connections if c.id == first.connection)
    result.check(conn.closed_by == "server" and conn.discarded == [],
                 "a request went into the connection the server had closed")
    # A tick later, not a retry right after the close.
    result.check(second.time - first.time > 0.5, "the second poll came at once")
    # Nothing of it went into the closed connection: no more than the
    # client's own closing alert (24 bytes) came after the server closed.
    late = conn.bytes_in - conn.bytes_in_at_close
    result.check(late <= 24, f"{late} bytes went into the connection after the server closed it")


def resent_at_once(route):
    def check(result, protocol):
        first, second = result.requests_to(route)[-2:]
        result.check(first.connection != second.connection and second.body == first.body,
                     "the resend should go out on a fresh connection, body unchanged")
        result.check(result.sent_at(second) - first.time < 0.5, "the resend waited for a tick")
    return check


# HTTP/2 frames that are a connection error for the client (RFC 9113 8.4,
# 6.9), sent once the whole request came: the server may have acted on it.
PROTOCOL_ERRORS = [("push_promise", "PUSH_PROMISE with push disabled"),
                   ("zero_window_update", "connection WINDOW_UPDATE of 0")]
# libcurl's words for it, on a fresh connection as on a reused one.
EMPTY_REPLY = "Empty reply from server"
# How an HTTP/2 stream ended, in libcurl's words, ours where libcurl keeps silent.
REFUSED = "HTTP/2 stream 1 was not closed cleanly: REFUSED_STREAM (err 7)"
H2_HTTP11 = "HTTP/2 stream 1 was not closed cleanly: HTTP_1_1_REQUIRED (err 13)"
H2_NO_ERROR = "HTTP/2 stream 1 was not closed cleanly: NO_ERROR (err 0)"
# OpenSSL's version in it is blanked by normalise().
BAD_RECORD = ("OpenSSL SSL_read: OpenSSL/VERSION: error:0A000119:SSL routines::decryption failed "
              "or bad record mac, errno 0")
FORBIDDEN = Answer.json({"error": "forbidden"}, status=403)


def sent_once_then_dropped(route, nth):
    """The nth request on the route rode a reused connection, and the client
    ended that connection with a GOAWAY PROTOCOL_ERROR; nothing went into it after."""
    def check(result, protocol):
        request = result.requests_to(route)[nth - 1]
        conn = next(c for c in result.connections if c.id == request.connection)
        result.check(any(r.connection == conn.id and r.id < request.id for r in result.requests),
                     "the request did not ride a reused connection")
        result.check(conn.client_goaway == "PROTOCOL_ERROR",
                     f"the client's GOAWAY said {conn.client_goaway}, not PROTOCOL_ERROR")
        result.check(conn.closed_by == "client" and conn.discarded == [] and not conn.error,
                     f"connection {conn.id}: closed by {conn.closed_by}, discarded "
                     f"{conn.discarded}, error {conn.error!r}")
    return check


def on_a_fresh_connection(route, nth=1):
    """The nth request on the route went out on a connection of its own, not
    into the one the server had closed after the answer before it."""
    def check(result, protocol):
        request = result.requests_to(route)[nth - 1]
        result.check(all(r.connection != request.connection for r in result.requests
                         if r.id < request.id), "the request rode a connection used before")
    return check


def all_of(*checks):
    def check(result, protocol):
        for each in checks:
            each(result, protocol)
    return check


def backed_off_then_polled_anew(result, protocol):
    """The second poll is no resend: it follows the first by the doubled period
    (2 s) that a poll without an answer brings, on a fresh connection."""
    first, second = result.requests_to(TOKEN)
    result.check(second.connection != first.connection, "the next poll rode the broken connection")
    result.check(second.time - first.time > 1.9,
                 f"the next poll came {second.time - first.time:.3f} s after, not after backing off")


def polled_anew_after_backing_off(result, protocol):
    sent_once_then_dropped(TOKEN, 1)(result, protocol)
    backed_off_then_polled_anew(result, protocol)


def polled_on_a_new_connection(result, protocol):
    """The connection of a poll given up is never used again."""
    first, second = result.requests_to(TOKEN)
    result.check(second.connection != first.connection, "the next poll rode the abandoned connection")


def polled_again_a_tick_later(result, protocol):
    first, second = result.requests_to(TOKEN)
    result.check(second.time - first.time > 0.5, "the next poll came before the next tick")


def took_at_least(seconds, at_most=None):
    def check(result, protocol):
        result.check(result.duration >= seconds, f"finished before {seconds} s")
        if at_most is not None:
            result.check(result.duration <= at_most, f"still running after {at_most} s")
    return check


def ended_with_the_code(lifetime, margin):
    """At least the code's lifetime, and over within margin of its end, counted
    from the device-code request (a start slowed by load or an emulator is
    not the schedule's)."""
    def check(result, protocol):
        result.check(result.duration >= lifetime, f"finished before {lifetime} s")
        asked = result.requests_to(DEVICE_CODE)[0].time
        result.check(result.ended - asked <= lifetime + margin,
                     f"still running {margin} s after the code's lifetime")
    return check


def followed_redirect(result, protocol):
    first, second = result.requests_to(USER_AUTH)
    result.check(second.path == "/user/authenticate?again" and second.body == first.body,
                 "the 308 was not followed with the same body")


def no_request_to(route):
    return lambda result, protocol: result.check(
        not result.requests_to(route), f"a request went to {route[0]} through a bad certificate")


@dataclass
class Fault:
    name: str
    arrange: object             # callable(standins), after the checking services are set up
    stdout: bytes               # all of it, after normalise()
    exit: int
    requests: str               # the routes asked, in order: "code token ..."
    protocols: tuple = BOTH
    env: object = None          # callable(standins) -> extra environment
    check: object = None        # callable(result, protocol)
    slow: bool = False
    timeout: float = None       # of the run, when the default is too short


FAULTS = [
    Fault("connection refused", lambda s: None,
          code_error("Failed to connect to 127.0.0.1 port PORT after N ms: Couldn't connect to server"),
          1, "", ANY, env=lambda s: {"HTTPS_PROXY": f"http://{':'.join(PROXY_CREDENTIALS)}@"
                                                    f"127.0.0.1:{s.refusing_port}"}),

    # A proxy address libcurl would have quoted whole, password included.
    Fault("proxy address with a trailing CR", lambda s: None,
          code_error('proxy address "http://127.0.0.1:3128\\r": Port number was not a decimal '
                     'number between 0 and 65535'), 1, "", ANY,
          env=lambda s: {"HTTPS_PROXY": f"http://{':'.join(PROXY_CREDENTIALS)}@127.0.0.1:3128\r"}),
    Fault("redirect to an address with user information: user authentication",
          replaced(USER_AUTH, Answer.redirect(
              307, f"https://{':'.join(PROXY_CREDENTIALS)}@user.auth.xboxlive.com/again")),
          INSTRUCTIONS + AUTHENTICATED + error_line(
              XBOX_ERROR, "https://user.auth.xboxlive.com/again", USER_INFO_REFUSED), 1,
          "code token user"),

    # TCP reset where the answer's head should be.
    Fault("reset before the headers: device code", faulty(DEVICE_CODE, fault="reset"),
          code_error(RESET), 1, "code"),
    Fault("reset before the headers: token poll, fresh connection",
          arranged(faulty(DEVICE_CODE, close_after=True), faulty(TOKEN, fault="reset")),
          INSTRUCTIONS + poll_error(RESET) + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login",
          check=all_of(on_a_fresh_connection(TOKEN), polled_again_a_tick_later)),
    # A reused connection that dies once the request was written: the server
    # may have acted on it, so it is not sent again (libcurl would).
    Fault("reset before the headers: token poll, reused connection", faulty(TOKEN, fault="reset"),
          INSTRUCTIONS + poll_error(RESET) + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", check=backed_off_then_polled_anew),
    Fault("reset before the headers: user authentication", faulty(USER_AUTH, fault="reset"),
          INSTRUCTIONS + AUTHENTICATED + error_line(XBOX_ERROR, USER_AUTH, RESET), 1,
          "code token user"),
    Fault("reset before the headers: XSTS Xbox Live", faulty(XSTS, fault="reset"),
          INSTRUCTIONS + AUTHENTICATED + error_line(XBOX_STS_ERROR, XSTS, RESET), 1,
          "code token user xsts"),
    Fault("reset before the headers: XSTS Korrimar, fresh connection",
          changed(XSTS, {"close_after": True}, {"fault": "reset"}),
          INSTRUCTIONS + AUTHENTICATED + error_line(KR_STS_ERROR, XSTS, RESET), 1,
          "code token user xsts xsts", check=on_a_fresh_connection(XSTS, 2)),
    Fault("reset before the headers: XSTS Korrimar, reused connection",
          faulty(XSTS, nth=2, fault="reset"),
          INSTRUCTIONS + AUTHENTICATED + error_line(KR_STS_ERROR, XSTS, RESET), 1,
          "code token user xsts xsts"),
    Fault("closed before the headers: token poll, reused connection", faulty(TOKEN, fault="close"),
          INSTRUCTIONS + poll_error(EMPTY_REPLY) + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", ("http/1.1",), check=backed_off_then_polled_anew),
    Fault("closed before the headers: XSTS Korrimar, reused connection",
          faulty(XSTS, nth=2, fault="close"),
          INSTRUCTIONS + AUTHENTICATED + error_line(KR_STS_ERROR, XSTS, EMPTY_REPLY), 1,
          "code token user xsts xsts", ("http/1.1",)),
    Fault("closed before the headers: token poll, reused connection", faulty(TOKEN, fault="close"),
          INSTRUCTIONS + poll_error("HTTP/2 stream 3 was not closed cleanly before end of the "
                                    "underlying stream") + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", ("h2",), check=polled_again_a_tick_later),
    Fault("reset before the headers: login", faulty(LOGIN, fault="reset"),
          INSTRUCTIONS + AUTHENTICATED + login_error(RESET), 1, ALL_SIX),
    # A server that had begun closing a kept-alive connection when the
    # request came (HTTP/2: a GOAWAY that names only earlier streams) did not
    # process it: the client sends it again at once on a fresh connection.
    Fault("closing connection refuses the request: token poll", faulty(TOKEN, fault="goaway"),
          HAPPY, 0, "code token token user xsts xsts login", ("h2",), check=resent_at_once(TOKEN)),
    Fault("closing connection refuses the request: XSTS Korrimar",
          faulty(XSTS, nth=2, fault="goaway"), HAPPY, 0, "code token user xsts xsts xsts login",
          ("h2",), check=resent_at_once(XSTS)),
    # A server that got the request and then broke HTTP/2 may have processed
    # it: no resend, the exchange has no answer. The token poll is made anew
    # after backing off; the Korrimar XSTS token is missing, so no login.
    *[row for frame, what in PROTOCOL_ERRORS for row in (
        Fault(f"{what} after the request: token poll", faulty(TOKEN, fault=frame),
              INSTRUCTIONS + poll_error(EMPTY_REPLY) + AUTHENTICATED + LOGIN_LINE, 0,
              "code token token user xsts xsts login", ("h2",), check=polled_anew_after_backing_off),
        Fault(f"{what} after the request: XSTS Korrimar", faulty(XSTS, nth=2, fault=frame),
              INSTRUCTIONS + AUTHENTICATED + error_line(KR_STS_ERROR, XSTS, EMPTY_REPLY), 1,
              "code token user xsts xsts", ("h2",), check=sent_once_then_dropped(XSTS, 2)))],
    # A server's word that the request went unprocessed is taken whatever
    # else comes in the same TLS record.
    Fault("REFUSED_STREAM with a PING in its record: token poll",
          faulty(TOKEN, fault="refused_stream", same_record="ping"),
          HAPPY, 0, "code token token user xsts xsts login", ("h2",), check=resent_at_once(TOKEN)),
    Fault("REFUSED_STREAM with a SETTINGS in its record: XSTS Korrimar",
          faulty(XSTS, nth=2, fault="refused_stream", same_record="settings"),
          HAPPY, 0, "code token user xsts xsts xsts login", ("h2",), check=resent_at_once(XSTS)),
    # Once more and no further: the second refusal is the exchange's error.
    Fault("REFUSED_STREAM on every stream: device code",
          lambda s: s.script(DEVICE_CODE, Answer(fault="refused_stream")),
          code_error(REFUSED), 1, "code code", ("h2",), check=resent_at_once(DEVICE_CODE)),
    Fault("REFUSED_STREAM on every stream: login", lambda s: s.script(LOGIN, Answer(fault="refused_stream")),
          INSTRUCTIONS + AUTHENTICATED + login_error(REFUSED), 1,
          "code token user xsts xsts login login", ("h2",), check=resent_at_once(LOGIN)),
    # HTTP_1_1_REQUIRED does not say the request went unprocessed: no
    # resend over HTTP/1.1 (libcurl's), and no answer made of two.
    Fault("HTTP_1_1_REQUIRED before the head: login",
          faulty(LOGIN, fault="rst_stream", rst_code="HTTP_1_1_REQUIRED"),
          INSTRUCTIONS + AUTHENTICATED + login_error(H2_HTTP11), 1, ALL_SIX, ("h2",)),
    Fault("HTTP_1_1_REQUIRED after the head: login, a 403 for a second request",
          lambda s: s.script(LOGIN, login_answer().but(cut_after=40, cut="rst_stream",
                                                        rst_code="HTTP_1_1_REQUIRED"),
                             FORBIDDEN),
          cut_run(LOGIN_BODY[:40], H2_HTTP11), 1, ALL_SIX, ("h2",)),
    # A TLS record the client cannot decrypt, once the request was in, with
    # the connection left open: the server may have acted on it.
    Fault("undecryptable record after the request: token poll",
          faulty(TOKEN, fault="corrupt_record", delay=0.2),
          INSTRUCTIONS + poll_error(BAD_RECORD) + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", check=backed_off_then_polled_anew),
    Fault("undecryptable record after the request: XSTS Korrimar",
          faulty(XSTS, nth=2, fault="corrupt_record", delay=0.2),
          INSTRUCTIONS + AUTHENTICATED + error_line(KR_STS_ERROR, XSTS, BAD_RECORD), 1,
          "code token user xsts xsts"),
    Fault("stream reset before the headers: token poll", faulty(TOKEN, fault="rst_stream"),
          INSTRUCTIONS + poll_error("HTTP/2 stream 3 was not closed cleanly: INTERNAL_ERROR (err 2)")
          + AUTHENTICATED + LOGIN_LINE, 0, "code token token user xsts xsts login", ("h2",),
          check=polled_again_a_tick_later),

    # TCP reset after part of the body: the head said 200, the rest is lost
    # without a word, and the record holds what decoded (here nothing).
    # No device code: nothing to poll with, and the run ends at once.
    Fault("reset mid-body: device code", faulty(DEVICE_CODE, cut_after=40),
          NO_DEVICE_CODE, 1, "code"),
    Fault("reset mid-body: token poll", faulty(TOKEN, cut_after=40),
          INSTRUCTIONS + NO_TOKEN + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login"),
    Fault("reset mid-body: user authentication", faulty(USER_AUTH, cut_after=40),
          INSTRUCTIONS + AUTHENTICATED + STATUS_401 + NO_USER_HASH, 1, "code token user xsts xsts"),
    Fault("reset mid-body: XSTS Xbox Live", faulty(XSTS, cut_after=40),
          INSTRUCTIONS + AUTHENTICATED + WARNING + LOGIN_LINE, 0, ALL_SIX),
    Fault("reset mid-body: XSTS Korrimar", faulty(XSTS, nth=2, cut_after=40),
          INSTRUCTIONS + AUTHENTICATED + NO_USER_HASH, 1, "code token user xsts xsts"),
    # The login shows what came, after a line that says it is cut and why: a
    # cut answer is no sign-in.
    Fault("reset mid-body: login", faulty(LOGIN, cut_after=25),
          cut_run(LOGIN_BODY[:25], RESET), 1, ALL_SIX),
    Fault("stream reset mid-body: login", faulty(LOGIN, cut_after=25, cut="rst_stream"),
          cut_run(LOGIN_BODY[:25], H2_STREAM_RESET), 1, ALL_SIX, ("h2",)),
    # An HTTP/2 answer is whole only once its stream ended: a reset, even
    # with NO_ERROR, cuts it, with a content-length or without.
    Fault("NO_ERROR reset before the end: login without a length",
          faulty(LOGIN, framing="close", cut_after=30, cut="rst_stream", rst_code="NO_ERROR"),
          cut_run(LOGIN_BODY[:30], H2_NO_ERROR), 1, ALL_SIX, ("h2",)),
    Fault("NO_ERROR reset before the end: login with its length",
          faulty(LOGIN, cut_after=30, cut="rst_stream", rst_code="NO_ERROR"),
          cut_run(LOGIN_BODY[:30], f"transfer closed with {len(LOGIN_BODY) - 30} bytes remaining to read"),
          1, ALL_SIX, ("h2",)),
    # HTTP/2: data that falls short of the content-length is reset by libcurl
    # and lost.
    Fault("body shorter than its length: login",
          faulty(LOGIN, headers=[("Content-Length", str(len(LOGIN_BODY) + 10))]),
          cut_run(b"", H2_SHORT), 1, ALL_SIX, ("h2",)),

    # A slow answer that keeps coming is waited out.
    Fault("answer trickling one byte per second", replaced(LOGIN, Answer(body=b"[1,2]", trickle=1)),
          whole_run(b"[1,2]"), 0, ALL_SIX, check=took_at_least(4)),
    # One that stops coming is given up after 60 s.
    Fault("answer that never comes: login", faulty(LOGIN, delay=75),
          INSTRUCTIONS + AUTHENTICATED + login_error("no answer for 60 s"), 1, ALL_SIX,
          check=took_at_least(61, 65), slow=True, timeout=90),
    # A poll whose whole connection stops answering is given up, and that
    # connection with it: the next poll opens a new one and gets the token.
    Fault("connection that stalls: token poll", faulty(TOKEN, fault="stall"),
          INSTRUCTIONS + poll_error("no answer for 60 s") + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", check=backed_off_then_polled_anew, slow=True,
          timeout=150),
    # A poll cannot outlive the device code: the run ends as when the lifetime
    # passes between polls.
    Fault("token endpoint silent past the code's lifetime",
          arranged(replaced(DEVICE_CODE, short_lived_code), faulty(TOKEN, delay=30)),
          INSTRUCTIONS + CODE_EXPIRED, 1, "code token", check=ended_with_the_code(3, 1)),

    Fault("TLS handshake that never completes", host(IDENTITY_HOST, stall_handshake=True),
          code_error("TLS handshake timeout"), 1, "", ANY, check=took_at_least(10, 15), slow=True),
    Fault("certificate for the wrong host: identity platform", host(IDENTITY_HOST, cert="wrong_host"),
          code_error(wrong_host(IDENTITY_HOST)), 1, "", ANY),
    Fault("expired certificate: identity platform", host(IDENTITY_HOST, cert="expired"),
          code_error(EXPIRED_CERT), 1, "", ANY),
    # The identity token never goes to a peer that cannot prove it is the game host.
    Fault("certificate for the wrong host: game services", host(GAME_HOST, cert="wrong_host"),
          INSTRUCTIONS + AUTHENTICATED + login_error(wrong_host(GAME_HOST)), 1,
          "code token user xsts xsts", ANY, check=no_request_to(LOGIN)),
    Fault("expired certificate: game services", host(GAME_HOST, cert="expired"),
          INSTRUCTIONS + AUTHENTICATED + login_error(EXPIRED_CERT), 1, "code token user xsts xsts", ANY,
          check=no_request_to(LOGIN)),

    # The identity platform closes the kept-alive connection after a pending
    # answer; the next poll, a tick later, goes out once on a fresh connection.
    *[Fault(f"kept-alive connection closed between two polls ({how})",
            replaced(TOKEN, pending_answer(close_after=close_after)), HAPPY, 0,
            "code token token user xsts xsts login", check=polls_on_two_connections)
      for how, close_after in (("close_notify and FIN; GOAWAY on HTTP/2", True),
                               ("bare FIN", "eof"), ("TCP reset", "reset"))],

    # The inflater keeps what came before the break; the login prints it, and
    # a broken answer is no sign-in.
    Fault("corrupt gzip stream: login", replaced(LOGIN, Answer(body=LINES, gzip="corrupt")),
          cut_run(LINES[:len(LINES) // 2], GZIP_CORRUPT), 1, ALL_SIX),
    Fault("truncated gzip stream: login", replaced(LOGIN, Answer(body=LINES, gzip="truncated")),
          cut_run(LINES[:len(LINES) // 2], GZIP_ENDED_EARLY), 1, ALL_SIX),
    Fault("corrupt gzip stream: token poll", faulty(TOKEN, gzip="corrupt"),
          INSTRUCTIONS + NO_TOKEN + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login"),
    Fault("truncated gzip stream: user authentication", faulty(USER_AUTH, gzip="truncated"),
          INSTRUCTIONS + AUTHENTICATED + STATUS_401 + NO_USER_HASH, 1, "code token user xsts xsts"),

    Fault("7 MB answer body: login", replaced(LOGIN, Answer(body=SEVEN_MB)),
          whole_run(SEVEN_MB), 0, ALL_SIX),
    Fault("7 MB answer body: token poll", replaced(TOKEN, big_token_answer(7 * MIB)),
          HAPPY, 0, ALL_SIX),
    # A body is at most 8 MiB after inflating; past that the exchange has no answer.
    Fault("body over 8 MiB: login", replaced(LOGIN, Answer(body=OVER_LIMIT)),
          INSTRUCTIONS + AUTHENTICATED + login_error(TOO_BIG), 1, ALL_SIX),
    Fault("body over 8 MiB: token poll, polled again", replaced(TOKEN, big_token_answer(8 * MIB)),
          INSTRUCTIONS + poll_error(TOO_BIG) + AUTHENTICATED + LOGIN_LINE, 0,
          "code token token user xsts xsts login", check=polled_on_a_new_connection),
    Fault("gzip inflating past 8 MiB: XSTS Xbox Live", replaced(XSTS, BOMB),
          INSTRUCTIONS + AUTHENTICATED + error_line(XBOX_STS_ERROR, XSTS, TOO_BIG), 1,
          "code token user xsts"),
    Fault("gzip inflating past 8 MiB: login", replaced(LOGIN, BOMB),
          INSTRUCTIONS + AUTHENTICATED + login_error(TOO_BIG), 1, ALL_SIX),
    Fault("login body of invalid UTF-8 and control characters",
          replaced(LOGIN, Answer(body=RAW_BYTES, headers=[("Content-Type", "application/json")])),
          whole_run(RAW_BYTES), 0, ALL_SIX),

    Fault("odd header capitalisation: gzip device-code answer", replaced(DEVICE_CODE, odd_case_code_answer),
          HAPPY, 0, ALL_SIX),
    Fault("odd header capitalisation: Location of a 308",
          replaced(USER_AUTH, Answer.redirect(308, "/user/authenticate?again").but(
              headers=[("lOcAtIoN", "/user/authenticate?again")])),
          HAPPY, 0, "code token user user xsts xsts login", check=followed_redirect),
    Fault("repeated Content-Type", replaced(XSTS, repeated_type), HAPPY, 0, ALL_SIX),
    # Obsolete line folding: the value continues on the next line.
    Fault("folded Content-Encoding: login",
          replaced(LOGIN, Answer(body=LINES, gzip="ok", headers=[("Content-Encoding", "\r\n gzip")])),
          whole_run(LINES), 0, ALL_SIX),
    Fault("folded Location of a 308",
          replaced(USER_AUTH, Answer.redirect(308, "/user/authenticate?again").but(
              headers=[("Location", "\r\n\t/user/authenticate?again")])),
          HAPPY, 0, "code token user user xsts xsts login", check=followed_redirect),
    Fault("header line over 100 KiB: login",
          replaced(LOGIN, login_answer().but(headers=[("X-Padding", "p" * (100 * 1024))])),
          INSTRUCTIONS + AUTHENTICATED + login_error(
              "a header line of the answer is longer than libcurl's limit of 100 KiB"), 1, ALL_SIX,
          ("http/1.1",)),
    Fault("status line with extra blanks: login 200",
          faulty(LOGIN, status_line="HTTP/1.1   200   OK  "), HAPPY, 0, ALL_SIX, ("http/1.1",)),
    Fault("status line with extra blanks: login 403",
          replaced(LOGIN, login_answer().but(status_line="HTTP/1.1  403  Forbidden ")),
          INSTRUCTIONS + AUTHENTICATED + message_line(KR_AUTH_ERROR, "403  Forbidden ") + LOGIN_LINE, 1, ALL_SIX,
          ("http/1.1",)),
    Fault("status line with extra blanks: device code 500",
          faulty(DEVICE_CODE, status_line="HTTP/1.1    500  Oops  "),
          message_line(DEVICE_STEP, "500  Oops  "), 1, "code", ("http/1.1",)),
]


def fault_params(faults):
    params = []
    for fault in faults:
        for protocol in fault.protocols:
            marks = [pytest.mark.slow] if fault.slow else []
            params.append(pytest.param(fault, protocol, marks=marks, id=f"{fault.name} [{protocol}]"))
    return params


def run_fault(standins, run_binary, fault, protocol, **runner):
    if protocol in BOTH:
        standins.use_protocol(protocol)
    serve_checking(standins)
    fault.arrange(standins)
    # Through a proxy that wants credentials: check_no_secret_leaked() finds the
    # password's marker wherever it is printed.
    standins.require_proxy_credentials(*PROXY_CREDENTIALS)
    env = {"HTTPS_PROXY": standins.proxy_url_with(*PROXY_CREDENTIALS)}
    env.update(fault.env(standins) if fault.env else {})
    if fault.timeout:
        runner.setdefault("timeout", fault.timeout)
    return run_binary(env, **runner)


# `proto`, not `protocol`: "any" rows keep the stand-ins' default offer.
@pytest.mark.parametrize("fault, proto", fault_params(FAULTS))
def test_fault(standins, run_binary, fault, proto):
    result = run_fault(standins, run_binary, fault, proto)
    check_stdout(result, fault.stdout)
    result.check_exit(fault.exit)
    asked = " ".join(SHORT.get(r.route, r.path) for r in result.requests)
    result.check(asked == fault.requests, f"requests {asked!r}, expected {fault.requests!r}")
    check_no_secret_leaked(result)
    if fault.check:
        fault.check(result, proto)


# Memcheck over a whole sign-in, and over the fault paths that end early, go
# round a retry or drop a broken body. Its own report ends the run with 1,
# like a failed sign-in, so the summary line decides.
MEMCHECK = ["--error-exitcode=1", "--leak-check=full", "--errors-for-leak-kinds=definite"]
UNDER_VALGRIND = [Fault("whole sign-in", lambda s: None, HAPPY, 0, ALL_SIX)] + [
    f for f in FAULTS if f.name in {
        "reset before the headers: user authentication",
        "closing connection refuses the request: XSTS Korrimar",
        "PUSH_PROMISE with push disabled after the request: XSTS Korrimar",
        "reset mid-body: login",
        "corrupt gzip stream: login",
        "expired certificate: game services",
        "status line with extra blanks: login 403",
    }]


@pytest.mark.traced
@pytest.mark.parametrize("fault, proto", fault_params(UNDER_VALGRIND))
def test_under_valgrind(standins, run_binary, fault, proto):
    result = run_fault(standins, run_binary, fault, proto, program="/usr/bin/valgrind",
                       args=[*MEMCHECK, str(program_path())], timeout=120)
    check_stdout(result, fault.stdout)
    result.check_exit(fault.exit)
    summary = re.findall(rb"ERROR SUMMARY: (\d+) errors", result.stderr)
    result.check(summary == [b"0"], "memcheck found errors or did not run")
    result.check(not re.search(rb"definitely lost: [1-9]", result.stderr), "memory definitely lost")


# A refused stream resent by libcurl must leave nothing behind that makes it
# resend a later request: a login whose fresh connection is reset before the
# answer reached the game services once and is no sign-in. The resend came in
# about 60% of runs, hence the repeats.
REFUSED_THEN_RESET = Fault(
    "refused first poll, then a login reset before the answer",
    arranged(faulty(TOKEN, fault="refused_stream"), faulty(LOGIN, fault="reset")),
    INSTRUCTIONS + AUTHENTICATED + login_error(RESET), 1, "code token token user xsts xsts login")


@pytest.mark.slow
@pytest.mark.parametrize("runs", [25])
def test_no_resend_after_an_earlier_refused_stream(standins, run_binary, protocol, runs):
    for run in range(runs):
        result = run_fault(standins, run_binary, REFUSED_THEN_RESET, protocol)
        # HTTP/1.1 has no refused stream: the poll's connection closes once
        # the poll came, and the poll has no answer.
        closed = poll_error(EMPTY_REPLY) if protocol == "http/1.1" else b""
        check_stdout(result, INSTRUCTIONS + closed + REFUSED_THEN_RESET.stdout[len(INSTRUCTIONS):])
        result.check_exit(1)
        asked = " ".join(SHORT.get(r.route, r.path) for r in result.requests)
        result.check(asked == REFUSED_THEN_RESET.requests, f"run {run + 1}: requests {asked!r}")


# --json on every fault that ends a run without a sign-in: the same exit status,
# and one event for each line the default mode prints, saying the same. A slow
# row waits out a time limit whose line is an error like any other: once is enough.
@pytest.mark.parametrize("fault, proto",
                         fault_params([f for f in FAULTS if f.exit != 0 and not f.slow]))
def test_fault_as_json_events(standins, run_binary, fault, proto):
    result = run_fault(standins, run_binary, fault, proto, args=["--json"])
    result.check_exit(fault.exit)
    parsed = events(result)
    check_stdout(dataclasses.replace(result, stdout=as_default_mode(parsed)), fault.stdout)
    # A login answer is complete exactly when no line says it arrived cut,
    # and a cut one keeps the status its head had.
    for login in (e for e in parsed if e["event"] == "login"):
        cut = b"the answer arrived incomplete" in fault.stdout
        result.check(login["complete"] is not cut and (not cut or login["status"] == 200),
                     f"login event {login['status']}, complete {login['complete']}")
    # No credential in any event; the login body is the one place one may be.
    shown = b"\n".join(json.dumps(e).encode() for e in parsed if e["event"] != "login")
    check_no_secret_leaked(dataclasses.replace(result, stdout=shown))
