"""The whole sign-in, run by the real binary against the stand-ins.

Every case runs on HTTP/2 and on HTTP/1.1. The device-code answer gives a
1 s interval and the first poll gets the token unless a case says otherwise, so
most runs take about 1 s.
"""

import json
import os
import re
import threading

import pytest

from standins import (
    DEFAULT, DEVICE_CODE, GAME_HOST, IDENTITY_HOST, KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN,
    LOGIN_BODY, MESSAGE, TOKEN, UHS, USER_AUTH, USER_AUTH_HOST, USER_TOKEN, XBOX_RELYING_PARTY,
    XBOX_XSTS_TOKEN, XSTS, XSTS_HOST, Answer, faked_clock, login_answer, pending_answer,
    program_path, user_auth_answer, xbox_token_answer, xsts_answer,
)
from checked_signin import RESET
from checked_signin import check_stdout as check_normalised
from standins.expected import (
    CHUNKS_CUT, EXCHANGES, GZIP_CORRUPT, GZIP_ENDED_EARLY, H2_CUT, H2_STREAM_RESET, HAPPY,
    KR_AUTH_ERROR, KR_STS_ERROR, NO_PROFILE, NO_USER_HASH, NOT_IN_FAMILY, SIGNED_IN, WARNING,
    XBOX_ERROR, XBOX_STS_ERROR, bytes_missing, check_request_head, incomplete_line, login_body,
    login_line, message_line, url, user_agent_of, user_auth_body, whole_run, xsts_body,
)


def xsts_by_party(xbox=DEFAULT, kr=DEFAULT):
    """An XSTS script answering per relying party; DEFAULT is the stand-in's own answer."""
    def answer(request):
        party = json.loads(request.body).get("RelyingParty")
        chosen = {XBOX_RELYING_PARTY: xbox, KR_RELYING_PARTY: kr}.get(party, DEFAULT)
        return xsts_answer(request) if chosen is DEFAULT else chosen
    return answer


def xsts_of(result):
    """The two XSTS requests of a run, Xbox Live first, checked to be in that order."""
    reqs = result.requests_to(XSTS)
    parties = [r.json()["RelyingParty"] for r in reqs]
    result.check(parties == [XBOX_RELYING_PARTY, KR_RELYING_PARTY],
                 f"XSTS relying parties in order {parties}")
    return reqs


def check_routes(result, *routes):
    got = [r.route for r in result.requests]
    result.check(got == list(routes), f"requests went to {got}")


def no_claims_answer(token, **members):
    value = {"IssueInstant": "2026-01-01T00:00:00.0000000Z",
             "NotAfter": "2026-01-02T00:00:00.0000000Z", "Token": token}
    value.update(members)
    return Answer.json(value)


def test_whole_sign_in_on_the_wire(standins, run_binary, protocol):
    # One pending answer: the second poll goes out as the first did.
    standins.script(TOKEN, pending_answer(), then=DEFAULT)
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    expected = EXCHANGES[:2] + EXCHANGES[1:]
    check_routes(result, *[route for route, _ in expected])
    for request, (_, body) in zip(result.requests, expected):
        result.check(request.body == body,
                     f"request {request.id} body {request.body!r}, expected {body!r}")

    # Each exchange sends exactly its headers, in wire order, and no more.
    agent = user_agent_of(result)
    for request in result.requests:
        result.check(request.protocol == protocol, f"request {request.id} over {protocol}")
        check_request_head(result, request, protocol, agent)

    # One tunnel, connection and TLS handshake per host, each reused for all its requests.
    hosts = [IDENTITY_HOST, USER_AUTH_HOST, XSTS_HOST, GAME_HOST]
    result.check([c.host for c in result.connections] == hosts, "one TCP connection per host")
    result.check([c.connect_line for c in result.connections]
                 == [f"CONNECT {host}:443 HTTP/1.1" for host in hosts], "tunnels")
    result.check([h.host for h in result.handshakes if h.ok] == hosts
                 and len(result.handshakes) == 4 and result.tls_handshakes == 4,
                 "one handshake per host")
    result.check({h.alpn for h in result.handshakes} == {protocol}, f"ALPN chose {protocol}")
    by_host = {c.host: c.id for c in result.connections}
    for request in result.requests:
        result.check(request.connection == by_host[request.host],
                     f"request {request.id} on its host's connection")


# (answer, the status text by protocol, the explanation line or None)
@pytest.mark.parametrize("answer, status, explained", [
    pytest.param(Answer.json({"XErr": 2148916233}, status=401),
                 {"h2": "401 Unauthorized", "http/1.1": "401 Unauthorized"}, NO_PROFILE, id="401"),
    pytest.param(Answer(status_line="HTTP/1.1 401 Nope", body=b"<html>no</html>"),
                 {"h2": "401 Unauthorized", "http/1.1": "401 Nope"}, None, id="401-own-phrase"),
    pytest.param(user_auth_answer().but(status=201),
                 {"h2": "201 Created", "http/1.1": "201 Created"}, None, id="201-with-token"),
])
def test_user_authentication_refused_goes_on_with_what_it_decoded(
        standins, run_binary, protocol, answer, status, explained):
    standins.script(USER_AUTH, answer)
    result = run_binary().check_exit(0)
    lines = [status[protocol]] + ([explained] if explained else [])
    result.check_stdout(SIGNED_IN + b"".join(message_line(XBOX_ERROR, t) for t in lines)
                        + login_line())
    # A 201 still carries a token; an error answer carries none.
    user_token = USER_TOKEN.encode() if answer.code() == 201 else b""
    xbox, kr = xsts_of(result)
    result.check(xbox.body == xsts_body(XBOX_RELYING_PARTY, user_token)
                 and kr.body == xsts_body(KR_RELYING_PARTY, user_token), "XSTS bodies")
    check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)


@pytest.mark.parametrize("xbox, kr, lines, exit_code, identity", [
    # A 201 counts as unexpected but still carries its token and claims.
    pytest.param(DEFAULT, xbox_token_answer(KR_XSTS_TOKEN).but(status=201),
                 message_line(KR_STS_ERROR, "201 Created"), 0, login_body(),
                 id="korrimar-201"),
    pytest.param(DEFAULT, Answer.json({"XErr": 2148916238}, status=401),
                 message_line(KR_STS_ERROR, "401 Unauthorized")
                 + message_line(KR_STS_ERROR, NOT_IN_FAMILY) + NO_USER_HASH, 1, None,
                 id="korrimar-401"),
    pytest.param(Answer.json({"XErr": 2148916233}, status=500), DEFAULT,
                 message_line(XBOX_STS_ERROR, "500 Internal Server Error")
                 + message_line(XBOX_STS_ERROR, NO_PROFILE) + WARNING, 0, login_body(),
                 id="xbox-500"),
])
def test_xsts_refused(standins, run_binary, protocol, xbox, kr, lines, exit_code, identity):
    standins.script(XSTS, xsts_by_party(xbox=xbox, kr=kr))
    result = run_binary().check_exit(exit_code)
    tail = login_line() if identity is not None else b""
    result.check_stdout(SIGNED_IN + lines + tail)
    xsts_of(result)
    logins = result.requests_to(LOGIN)
    result.check([r.body for r in logins] == ([identity] if identity else []), "login requests")


@pytest.mark.parametrize("xbox_uhs, kr_uhs", [
    pytest.param("other", UHS, id="other"),
    pytest.param("HASH", "hash", id="case-only"),
    pytest.param("hash", "Hash", id="case-only-korrimar"),
    pytest.param("hash ", "hash", id="trailing-blank"),
    pytest.param("\u00e9", "e\u0301", id="composed-vs-decomposed"),
])
def test_user_hash_mismatch_warns_and_uses_the_korrimar_hash(
        standins, run_binary, protocol, xbox_uhs, kr_uhs):
    standins.script(XSTS, xsts_by_party(xbox=xbox_token_answer(XBOX_XSTS_TOKEN, uhs=xbox_uhs),
                                        kr=xbox_token_answer(KR_XSTS_TOKEN, uhs=kr_uhs)))
    result = run_binary().check_exit(0)
    result.check_stdout(SIGNED_IN + WARNING + login_line())
    [login] = result.requests_to(LOGIN)
    result.check(login.body == login_body(uhs=kr_uhs.encode()), "identity token")


@pytest.mark.parametrize("xbox, kr, lines, identity", [
    pytest.param(DEFAULT, no_claims_answer(KR_XSTS_TOKEN), NO_USER_HASH, None,
                 id="korrimar-no-member"),
    pytest.param(DEFAULT, no_claims_answer(KR_XSTS_TOKEN, DisplayClaims={"xui": []}),
                 NO_USER_HASH, None, id="korrimar-empty-list"),
    pytest.param(DEFAULT, no_claims_answer(KR_XSTS_TOKEN, DisplayClaims=None), NO_USER_HASH,
                 None, id="korrimar-null"),
    # An empty hash is none: no login as "XBL3.0 x=;...".
    pytest.param(DEFAULT, no_claims_answer(KR_XSTS_TOKEN, DisplayClaims={"xui": [{}]}),
                 NO_USER_HASH, None, id="korrimar-claim-without-uhs"),
    pytest.param(DEFAULT, no_claims_answer(KR_XSTS_TOKEN, DisplayClaims={"xui": [{"uhs": ""}]}),
                 NO_USER_HASH, None, id="korrimar-empty-uhs"),
    pytest.param(no_claims_answer(XBOX_XSTS_TOKEN), no_claims_answer(KR_XSTS_TOKEN),
                 NO_USER_HASH, None, id="both"),
    pytest.param(no_claims_answer(XBOX_XSTS_TOKEN), DEFAULT, WARNING + login_line(),
                 login_body(), id="xbox-no-member"),
    pytest.param(no_claims_answer(XBOX_XSTS_TOKEN, DisplayClaims={"xui": []}), DEFAULT,
                 WARNING + login_line(), login_body(), id="xbox-empty-list"),
])
def test_missing_display_claims(standins, run_binary, protocol, xbox, kr, lines, identity):
    standins.script(XSTS, xsts_by_party(xbox=xbox, kr=kr))
    result = run_binary().check_exit(0 if identity else 1)
    result.check_stdout(SIGNED_IN + lines)
    logins = result.requests_to(LOGIN)
    result.check([r.body for r in logins] == ([identity] if identity else []), "login requests")


CUT_BODY = b"0123456789" * 10


@pytest.mark.parametrize("answer, tail, exit_code", [
    pytest.param(login_answer(b"Forbidden by policy", status=403),
                 message_line(KR_AUTH_ERROR, "403 Forbidden") + login_line(b"Forbidden by policy"),
                 1, id="403"),
    pytest.param(login_answer(status=201),
                 message_line(KR_AUTH_ERROR, "201 Created") + login_line(), 1, id="201"),
    pytest.param(login_answer(b""), login_line(b""), 0, id="empty"),
    pytest.param(login_answer(b'{"a":1}\n'), login_line(b'{"a":1}\n'), 0,
                 id="ends-in-line-end"),
    pytest.param(login_answer(b"\r\n"), login_line(b"\r\n"), 0, id="only-crlf"),
    pytest.param(login_answer(b"a\x00b\xff\xfe%s%v<&>"),
                 login_line(b"a\x00b\xff\xfe%s%v<&>"), 0, id="raw-bytes"),
    pytest.param(login_answer(LOGIN_BODY).but(gzip="ok"), login_line(), 0, id="gzip"),
    # Cut mid-body: the bytes that came are printed, after a line that says the
    # answer is incomplete and why, and a cut answer is no sign-in.
    *[pytest.param(Answer(body=CUT_BODY, cut_after=25, cut=cut),
                   {p: incomplete_line(cause[p]) + login_line(CUT_BODY[:25]) for p in cause}, 1,
                   id=f"cut-{cut}") for cut, cause in (
        ("close", {"h2": H2_CUT, "http/1.1": bytes_missing(75)}),
        ("eof", {"h2": H2_CUT, "http/1.1": bytes_missing(75)}),
        ("reset", {"h2": RESET, "http/1.1": RESET}),
        ("rst_stream", {"h2": H2_STREAM_RESET, "http/1.1": RESET}))],
    # 37 bytes of chunked framing carry 24 body bytes; HTTP/2 has no chunks.
    pytest.param(Answer(body=CUT_BODY, framing="chunked", chunk_size=10, cut_after=37,
                        cut="close"),
                 {"http/1.1": incomplete_line(CHUNKS_CUT) + login_line(CUT_BODY[:24]),
                  "h2": incomplete_line(H2_CUT) + login_line(CUT_BODY[:37])}, 1,
                 id="cut-chunked"),
    pytest.param(login_answer(LOGIN_BODY).but(gzip="truncated", gzip_split=20),
                 incomplete_line(GZIP_ENDED_EARLY) + login_line(LOGIN_BODY[:20]), 1,
                 id="gzip-truncated"),
    pytest.param(login_answer(LOGIN_BODY).but(gzip="corrupt", gzip_split=20),
                 incomplete_line(GZIP_CORRUPT) + login_line(LOGIN_BODY[:20]), 1,
                 id="gzip-corrupt"),
])
def test_login_answer_printed_as_received(standins, run_binary, protocol, answer, tail,
                                          exit_code):
    standins.script(LOGIN, answer)
    result = run_binary().check_exit(exit_code)
    check_normalised(result, SIGNED_IN + (tail[protocol] if isinstance(tail, dict) else tail))
    check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)


# Characters the JSON writer must escape (or must leave alone), and how they
# reach the wire. An invalid UTF-8 byte in an answer is read as U+FFFD, which
# the writer then passes on as the character it is.
INVALID = b"\xff"
SPECIAL = '<>&\u2028\u2029"\\\x01\x1f\b\f\n\r\t/\x7f\u00e9\U0001F600' + "\ue000"
SPECIAL_ESCAPED = (rb'\u003c\u003e\u0026\u2028\u2029\"\\\u0001\u001f\b\f\n\r\t/' + b"\x7f"
                   + "\u00e9\U0001F600".encode() + b"\xef\xbf\xbd")


def special_answer(value):
    """A JSON answer whose texts hold SPECIAL, with U+E000 sent as a bare invalid byte."""
    body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return Answer(body=body.replace("\ue000".encode(), INVALID),
                  headers=[("Content-Type", "application/json")])


def special_xbox_answer(token, uhs):
    return special_answer({"IssueInstant": "2026-01-01T00:00:00Z", "Token": token,
                           "DisplayClaims": {"xui": [{"uhs": uhs}]}})


def test_special_characters_reach_the_bodies_escaped(standins, run_binary, protocol):
    standins.script(TOKEN, special_answer({"access_token": "acc" + SPECIAL,
                                           "token_type": "bearer"}))
    standins.script(USER_AUTH, special_xbox_answer("usr" + SPECIAL, "h" + SPECIAL))
    standins.script(XSTS, xsts_by_party(
        xbox=special_xbox_answer(XBOX_XSTS_TOKEN, "h" + SPECIAL),
        kr=special_xbox_answer("kr" + SPECIAL, "h" + SPECIAL)))
    result = run_binary().check_exit(0)
    # Both hashes decode to the same text: no warning.
    result.check_stdout(SIGNED_IN + login_line())
    [user] = result.requests_to(USER_AUTH)
    result.check(user.body == user_auth_body(b"acc" + SPECIAL_ESCAPED), "user-auth body")
    xbox, kr = xsts_of(result)
    result.check(xbox.body == xsts_body(XBOX_RELYING_PARTY, b"usr" + SPECIAL_ESCAPED)
                 and kr.body == xsts_body(KR_RELYING_PARTY, b"usr" + SPECIAL_ESCAPED),
                 "XSTS bodies")
    [login] = result.requests_to(LOGIN)
    result.check(login.body == login_body(b"h" + SPECIAL_ESCAPED, b"kr" + SPECIAL_ESCAPED),
                 "login body")


NO_ANSWER = Answer(fault="close")


def scripted(route, answer):
    return lambda standins: standins.script(route, answer)


# resent: a request on a reused HTTP/1.1 connection that closes without
# answering may be sent once more by libcurl (the Korrimar XSTS request
# follows the Xbox Live one on the same connection).
@pytest.mark.parametrize("arrange, message, failing, routes, resent", [
    pytest.param(scripted(USER_AUTH, NO_ANSWER), XBOX_ERROR, USER_AUTH, [USER_AUTH],
                 False, id="user-auth-close"),
    pytest.param(scripted(USER_AUTH, Answer(fault="reset")), XBOX_ERROR, USER_AUTH,
                 [USER_AUTH], False, id="user-auth-reset"),
    pytest.param(lambda standins: standins.host(USER_AUTH_HOST, cert="untrusted"),
                 XBOX_ERROR, USER_AUTH, [], False, id="user-auth-untrusted"),
    pytest.param(scripted(XSTS, xsts_by_party(xbox=NO_ANSWER)), XBOX_STS_ERROR, XSTS,
                 [USER_AUTH, XSTS], False, id="xsts-xbox-close"),
    pytest.param(scripted(XSTS, xsts_by_party(kr=NO_ANSWER)), KR_STS_ERROR, XSTS,
                 [USER_AUTH, XSTS, XSTS], True, id="xsts-korrimar-close"),
    pytest.param(scripted(LOGIN, NO_ANSWER), KR_AUTH_ERROR, LOGIN,
                 [USER_AUTH, XSTS, XSTS, LOGIN], False, id="login-close"),
])
def test_no_answer_at_all_ends_the_run(standins, run_binary, protocol, arrange, message, failing,
                                       routes, resent):
    arrange(standins)
    result = run_binary().check_exit(1)
    line = re.escape(f'{message}: Post "{url(failing)}": '.encode()) + rb"[^\n]+\n"
    result.check(re.fullmatch(re.escape(SIGNED_IN) + line, result.stdout) is not None,
                 "stdout is the sign-in, then the exchange's message with the error text")
    got = [r.route for r in result.requests[2:]]
    allowed = [routes] + ([routes + routes[-1:]] if resent and protocol == "http/1.1" else [])
    result.check(got in allowed, f"requests went to {got}")



# Standard output that takes nothing from the start: a full disk (every write
# fails with ENOSPC), or a pipe whose reader has gone while SIGPIPE is ignored
# (EPIPE). (shell command, whether it needs the gone reader's pipe)
UNWRITABLE_OUTPUT = {
    "full disk": ('exec "$0" "$@" >/dev/full', False),
    "closed pipe, SIGPIPE ignored": ('trap "" PIPE; exec "$0" "$@"', True),
}


def run_wrapped(run_binary, command, args, stdout=None):
    return run_binary(program="/bin/bash", args=["-c", command, str(program_path()), *args],
                      stdout=stdout)


@pytest.mark.parametrize("args", [[], ["--json"]], ids=["text", "json"])
@pytest.mark.parametrize("wrapper", list(UNWRITABLE_OUTPUT))
def test_instruction_text_that_cannot_be_written_ends_the_run(standins, run_binary, protocol,
                                                               wrapper, args):
    # Nobody can sign in with a code nobody saw: no poll, exit 1, at once
    # rather than after a poll's tick.
    command, gone_reader = UNWRITABLE_OUTPUT[wrapper]
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run_wrapped(run_binary, command, args, write_end if gone_reader else None)
    finally:
        os.close(write_end)
    result.check_exit(1)
    check_routes(result, DEVICE_CODE)
    [code] = result.requests
    result.check(result.ended - code.ended < 0.9, "the run waited for a poll's tick")
    result.check(result.stderr == b"", "something went to stderr")


def read_lines_then_go(read_end, count, lines):
    """A reader that takes `count` lines, then closes its end of the pipe."""
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        data = b""
        while data.count(b"\n") < count:
            piece = pipe.read(4096)
            if not piece:
                break
            data += piece
        lines.append(data)


# (token answers, the routes the run reaches): a reader that has read the
# instruction text goes; the next line cannot be written, and the run ends
# before its next exchange.
READER_GONE = {
    # "Authenticated!" is lost: the access token is not used.
    "after the sign-in": ([DEFAULT], [DEVICE_CODE, TOKEN]),
    # The poll's own line is lost: no second poll.
    "after a poll without a token": ([Answer(status=200), DEFAULT], [DEVICE_CODE, TOKEN]),
}


@pytest.mark.parametrize("args", [[], ["--json"]], ids=["text", "json"])
@pytest.mark.parametrize("answers, routes", list(READER_GONE.values()), ids=list(READER_GONE))
def test_a_later_line_that_cannot_be_written_ends_the_run(standins, run_binary, protocol, answers,
                                                           routes, args):
    standins.script(TOKEN, *answers, then=DEFAULT)
    read_end, write_end = os.pipe()
    seen = []
    reader = threading.Thread(target=read_lines_then_go, args=(read_end, 1, seen), daemon=True)
    reader.start()
    try:
        result = run_wrapped(run_binary, UNWRITABLE_OUTPUT["closed pipe, SIGPIPE ignored"][0],
                             args, write_end)
    finally:
        os.close(write_end)
    reader.join(5)
    result.check_exit(1)
    check_routes(result, *routes)
    result.check(len(seen) == 1 and seen[0].count(b"\n") == 1 and MESSAGE.encode() in seen[0],
                 f"the reader got {seen}")


# (shell redirections before exec, login body, exit status, whether the run signs in)
CLOSED_DESCRIPTORS = {
    # Nobody could see the code: no exchange at all. A large answer once blocked
    # writing into the socket pair libcurl had put on descriptor 1.
    "stdout": (">&-", LOGIN_BODY, 1, False),
    "stdout, large login answer": (">&-", b"x" * (1 << 20), 1, False),
    "all three": ("<&- >&- 2>&-", LOGIN_BODY, 1, False),
    # Opened on /dev/null, they keep sockets off 0 and 2; the run is as usual.
    "stdin and stderr": ("<&- 2>&-", LOGIN_BODY, 0, True),
}


@pytest.mark.parametrize("closes, body, exit_code, signs_in", list(CLOSED_DESCRIPTORS.values()),
                         ids=list(CLOSED_DESCRIPTORS))
def test_closed_standard_descriptors(standins, run_binary, protocol, closes, body, exit_code,
                                     signs_in):
    # libfaketime holds a descriptor of its own, the lowest free one, so under
    # faketime no program starts with a standard descriptor closed. A run that
    # makes no exchange needs no clock and goes without it; one that signs in
    # needs the stand-ins' clock and cannot be made.
    clock = {name: None for name in faked_clock()}
    if clock and signs_in:
        pytest.skip("under faketime: libfaketime would take the closed descriptor")
    standins.script(LOGIN, login_answer(body))
    result = run_binary(clock, program="/bin/sh",
                        args=["-c", f'exec "$0" {closes}', str(program_path())], timeout=20)
    result.check_exit(exit_code)
    result.check(result.stderr == b"", "something went to stderr")
    if signs_in:
        result.check_stdout(whole_run(body))
        check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)
    else:
        result.check(result.connections == [], "the run opened a connection")
        result.check_stdout(b"")
