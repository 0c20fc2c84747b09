"""The whole sign-in, run by the real binary against the stand-ins.

Every case runs on HTTP/2 and on HTTP/1.1. The device-code answer gives a
1 s interval and the first poll gets the token, so each run takes about 1 s.
"""

import itertools
import json
import re

import pytest

from standins import (
    ACCESS_TOKEN, AUTH_RELYING_PARTY, DEFAULT, DEVICE_CODE, DEVICE_CODE_VALUE, GAME_HOST,
    IDENTITY_HOST, KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN, LOGIN_BODY, MESSAGE, TOKEN, UHS,
    USER_AUTH, USER_AUTH_HOST, USER_TOKEN, XBOX_RELYING_PARTY, XBOX_XSTS_TOKEN, XSTS, XSTS_HOST,
    Answer, login_answer, program_path, user_auth_answer, xbox_token_answer, xsts_answer,
)

# The compiled-in defaults of a plain `make build`.
CLIENT_ID = "00000000-0000-0000-0000-000000000000"
SCOPE = "XboxLive.SignIn XboxLive.offline_access"

SIGNED_IN = MESSAGE.encode() + b"\nAuthenticated!\n"
WARNING = b"Warning: Inconsistant user hash!\n"
NO_USER_HASH = b"KR Auth Error: no user hash in the Korrimar XSTS answer\n"


def login_line(body=LOGIN_BODY):
    return b"KR Auth Response: " + body + b"\n"


def user_auth_body(access_token=ACCESS_TOKEN.encode()):
    return (b'{"Properties":{"AuthMethod":"RPS","SiteName":"' + USER_AUTH_HOST.encode()
            + b'","RpsTicket":"d=' + access_token + b'"},"RelyingParty":"'
            + AUTH_RELYING_PARTY.encode() + b'","TokenType":"JWT"}')


def xsts_body(relying_party, user_token=USER_TOKEN.encode()):
    return (b'{"Properties":{"SandboxId":"RETAIL","UserTokens":["' + user_token
            + b'"]},"RelyingParty":"' + relying_party.encode() + b'","TokenType":"JWT"}')


def login_body(uhs=UHS.encode(), token=KR_XSTS_TOKEN.encode()):
    return b'{"identityToken":"XBL3.0 x=' + uhs + b";" + token + b'","ensureLegacyEnabled":true}'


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


# Headers the stage adds, per exchange, as the client puts them on the wire
# (sorted by name, canonical capitalisation over HTTP/1.1).
FORM_HEADERS = [("Content-Type", "application/x-www-form-urlencoded")]
STAGE_HEADERS = {
    DEVICE_CODE: FORM_HEADERS,
    TOKEN: FORM_HEADERS,
    USER_AUTH: [("Accept", "application/json"), ("Content-Type", "application/json"),
                ("X-Xbl-Contract-Version", "1")],
    XSTS: [("Content-Type", "application/json")],
    LOGIN: [("Accept", "application/json"), ("Content-Type", "application/json")],
}


def expected_headers(protocol, request, user_agent):
    own = STAGE_HEADERS[request.route]
    if protocol == "h2":
        return ([("user-agent", user_agent), ("content-length", str(len(request.body)))]
                + [(n.lower(), v) for n, v in own] + [("accept-encoding", "gzip")])
    return ([("Host", request.host), ("User-Agent", user_agent),
             ("Content-Length", str(len(request.body)))] + own + [("Accept-Encoding", "gzip")])


def test_happy_path_on_the_wire(run_binary, protocol):
    result = run_binary().check_exit(0)
    result.check_stdout(SIGNED_IN + login_line())
    check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)

    device, token, user, xbox, kr, login = result.requests
    bodies = [r.body for r in result.requests]
    expected_bodies = [
        f"client_id={CLIENT_ID}&scope={SCOPE.replace(' ', '+')}".encode(),
        (f"client_id={CLIENT_ID}&device_code={DEVICE_CODE_VALUE}"
         "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code").encode(),
        user_auth_body(),
        xsts_body(XBOX_RELYING_PARTY),
        xsts_body(KR_RELYING_PARTY),
        login_body(),
    ]
    for got, want in zip(bodies, expected_bodies):
        result.check(got == want, f"request body {got!r}, expected {want!r}")

    user_agent = device.header("user-agent")
    result.check(bool(user_agent), "no User-Agent")
    for req in result.requests:
        result.check(req.method == "POST" and req.protocol == protocol,
                     f"request {req.id}: {req.method} over {req.protocol}")
        want = expected_headers(protocol, req, user_agent)
        result.check(req.headers == want,
                     f"request {req.id} headers\n  {req.headers}\nexpected\n  {want}")
        if protocol == "h2":
            pseudo = dict(req.pseudo)
            result.check(pseudo == {":method": "POST", ":path": req.route[1], ":scheme": "https",
                                    ":authority": req.host}, f"pseudo-headers {req.pseudo}")

    # One connection and one TLS handshake per host, each reused for all its requests.
    hosts = [IDENTITY_HOST, USER_AUTH_HOST, XSTS_HOST, GAME_HOST]
    result.check([h.host for h in result.handshakes if h.ok] == hosts
                 and len(result.handshakes) == 4, "one handshake per host")
    result.check([c.host for c in result.connections] == hosts, "one connection per host")
    by_host = {c.host: c.id for c in result.connections}
    result.check(all(r.connection == by_host[r.host] for r in result.requests),
                 "a request went on another connection than its host's")


@pytest.mark.parametrize("answer, line", [
    pytest.param(Answer.json({"XErr": 2148916233}, status=401),
                 {"h2": b"401 Unauthorized", "http/1.1": b"401 Unauthorized"}, id="401"),
    pytest.param(Answer(status_line="HTTP/1.1 401 Nope", body=b"<html>no</html>"),
                 {"h2": b"401 Unauthorized", "http/1.1": b"401 Nope"}, id="401-own-phrase"),
    pytest.param(user_auth_answer().but(status=201),
                 {"h2": b"201 Created", "http/1.1": b"201 Created"}, id="201-with-token"),
])
def test_user_authentication_refused_goes_on_with_what_it_decoded(
        standins, run_binary, protocol, answer, line):
    standins.script(USER_AUTH, answer)
    result = run_binary().check_exit(0)
    result.check_stdout(SIGNED_IN + b"XboxLive Error: " + line[protocol] + b"\n" + login_line())
    # A 201 still carries a token; an error answer carries none.
    user_token = USER_TOKEN.encode() if answer.code() == 201 else b""
    xbox, kr = xsts_of(result)
    result.check(xbox.body == xsts_body(XBOX_RELYING_PARTY, user_token)
                 and kr.body == xsts_body(KR_RELYING_PARTY, user_token), "XSTS bodies")
    check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)


@pytest.mark.parametrize("xbox, kr, lines, exit_code, identity", [
    # A 201 counts as unexpected but still carries its token and claims.
    pytest.param(DEFAULT, xbox_token_answer(KR_XSTS_TOKEN).but(status=201),
                 b"Korrimar STS error: 201 Created\n", 0, login_body(), id="korrimar-201"),
    pytest.param(DEFAULT, Answer.json({"XErr": 2148916238}, status=401),
                 b"Korrimar STS error: 401 Unauthorized\n" + NO_USER_HASH, 1, None,
                 id="korrimar-401"),
    pytest.param(Answer.json({"XErr": 2148916233}, status=500), DEFAULT,
                 b"XboxLive STS error: 500 Internal Server Error\n" + WARNING, 0, login_body(),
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
                 b"KR Auth Error: 403 Forbidden\nKR Auth Response: Forbidden by policy\n", 1,
                 id="403"),
    pytest.param(login_answer(status=201), b"KR Auth Error: 201 Created\n" + login_line(), 1,
                 id="201"),
    pytest.param(login_answer(b""), b"KR Auth Response: \n", 0, id="empty"),
    pytest.param(login_answer(b'{"a":1}\n'), b'KR Auth Response: {"a":1}\n\n', 0,
                 id="ends-in-line-end"),
    pytest.param(login_answer(b"\r\n"), b"KR Auth Response: \r\n\n", 0, id="only-crlf"),
    pytest.param(login_answer(b"a\x00b\xff\xfe%s%v<&>"),
                 b"KR Auth Response: a\x00b\xff\xfe%s%v<&>\n", 0, id="raw-bytes"),
    pytest.param(login_answer(LOGIN_BODY).but(gzip="ok"), login_line(), 0, id="gzip"),
    # Cut mid-body: the bytes that came are printed, but a cut answer is no sign-in.
    *[pytest.param(Answer(body=CUT_BODY, cut_after=25, cut=cut), login_line(CUT_BODY[:25]), 1,
                   id=f"cut-{cut}") for cut in ("close", "eof", "reset", "rst_stream")],
    # 37 bytes of chunked framing carry 24 body bytes; HTTP/2 has no chunks.
    pytest.param(Answer(body=CUT_BODY, framing="chunked", chunk_size=10, cut_after=37,
                        cut="close"),
                 {"http/1.1": login_line(CUT_BODY[:24]), "h2": login_line(CUT_BODY[:37])}, 1,
                 id="cut-chunked"),
])
def test_login_answer_printed_as_received(standins, run_binary, protocol, answer, tail,
                                          exit_code):
    standins.script(LOGIN, answer)
    result = run_binary().check_exit(exit_code)
    result.check_stdout(SIGNED_IN + (tail[protocol] if isinstance(tail, dict) else tail))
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


def test_redirect_limit_in_user_authentication(standins, run_binary, protocol):
    hops = itertools.count(1)
    standins.script(USER_AUTH, lambda request: Answer.redirect(
        307, f"https://{USER_AUTH_HOST}/user/authenticate?hop={next(hops)}"))
    result = run_binary().check_exit(0)
    last = f"https://{USER_AUTH_HOST}/user/authenticate?hop=10".encode()
    result.check_stdout(SIGNED_IN
                        + b'XboxLive Error: Post "' + last + b'": stopped after 10 redirects\n'
                        + b"XboxLive Error: 307 Temporary Redirect\n"
                        + login_line())
    hops_made = result.requests_to(USER_AUTH)
    result.check(len(hops_made) == 10 and all(r.body == user_auth_body() for r in hops_made),
                 "ten posts of the same body")
    xbox, kr = xsts_of(result)
    result.check(xbox.body == xsts_body(XBOX_RELYING_PARTY, b"")
                 and kr.body == xsts_body(KR_RELYING_PARTY, b""), "XSTS bodies carry [\"\"]")


def test_redirect_limit_in_login_is_no_sign_in(standins, run_binary, protocol):
    hops = itertools.count(1)
    standins.script(LOGIN, lambda request: Answer.redirect(
        302, f"https://{GAME_HOST}/authentication/login_with_xbox?hop={next(hops)}"))
    result = run_binary().check_exit(1)
    last = f"https://{GAME_HOST}/authentication/login_with_xbox?hop=10".encode()
    result.check_stdout(SIGNED_IN
                        + b'KR Auth Error: Post "' + last + b'": stopped after 10 redirects\n'
                        + b"KR Auth Error: 302 Found\n"
                        + b"KR Auth Response: \n")
    hops_made = result.requests_to(LOGIN)
    result.check([r.method for r in hops_made] == ["POST"] + ["GET"] * 9, "302 turns into GET")


NO_ANSWER = Answer(fault="close")


def scripted(route, answer):
    return lambda standins: standins.script(route, answer)


# resent: a request on a reused HTTP/1.1 connection that closes without
# answering may be sent once more by libcurl (the Korrimar XSTS request
# follows the Xbox Live one on the same connection).
@pytest.mark.parametrize("arrange, message, failing, routes, resent", [
    pytest.param(scripted(USER_AUTH, NO_ANSWER), b"XboxLive Error: ", USER_AUTH, [USER_AUTH],
                 False, id="user-auth-close"),
    pytest.param(scripted(USER_AUTH, Answer(fault="reset")), b"XboxLive Error: ", USER_AUTH,
                 [USER_AUTH], False, id="user-auth-reset"),
    pytest.param(lambda standins: standins.host(USER_AUTH_HOST, cert="untrusted"),
                 b"XboxLive Error: ", USER_AUTH, [], False, id="user-auth-untrusted"),
    pytest.param(scripted(XSTS, xsts_by_party(xbox=NO_ANSWER)), b"XboxLive STS error: ", XSTS,
                 [USER_AUTH, XSTS], False, id="xsts-xbox-close"),
    pytest.param(scripted(XSTS, xsts_by_party(kr=NO_ANSWER)), b"Korrimar STS error: ", XSTS,
                 [USER_AUTH, XSTS, XSTS], True, id="xsts-korrimar-close"),
    pytest.param(scripted(LOGIN, NO_ANSWER), b"KR Auth Error: ", LOGIN,
                 [USER_AUTH, XSTS, XSTS, LOGIN], False, id="login-close"),
])
def test_no_answer_at_all_ends_the_run(standins, run_binary, protocol, arrange, message, failing,
                                       routes, resent):
    arrange(standins)
    result = run_binary().check_exit(1)
    address = re.escape(f"https://{failing[0]}{failing[1]}".encode())
    line = re.escape(message) + rb'Post "' + address + rb'": [^\n]+\n'
    result.check(re.fullmatch(re.escape(SIGNED_IN) + line, result.stdout) is not None,
                 "stdout is the sign-in, then the exchange's message with the error text")
    got = [r.route for r in result.requests[2:]]
    allowed = [routes] + ([routes + routes[-1:]] if resent and protocol == "http/1.1" else [])
    result.check(got in allowed, f"requests went to {got}")



UNWRITABLE_OUTPUT = {
    # A full disk: every write fails with ENOSPC.
    "full disk": 'exec "$0" >/dev/full',
    # A reader that has gone while the caller ignores SIGPIPE: writes fail with EPIPE.
    "closed pipe, SIGPIPE ignored": 'trap "" PIPE; "$0" | true; exit "${PIPESTATUS[0]}"',
}


@pytest.mark.parametrize("wrapper", list(UNWRITABLE_OUTPUT))
def test_output_that_cannot_be_written_is_no_sign_in(standins, run_binary, protocol, wrapper):
    # The login answered 200, but the caller never got the answer: exit 1, not 0.
    result = run_binary(program="/bin/bash",
                        args=["-c", UNWRITABLE_OUTPUT[wrapper], str(program_path())])
    result.check_exit(1)
    check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)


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
    standins.script(LOGIN, login_answer(body))
    result = run_binary(program="/bin/sh", args=["-c", f'exec "$0" {closes}', str(program_path())],
                        timeout=20)
    result.check_exit(exit_code)
    result.check(result.stderr == b"", "something went to stderr")
    if signs_in:
        result.check_stdout(SIGNED_IN + b"KR Auth Response: " + body + b"\n")
        check_routes(result, DEVICE_CODE, TOKEN, USER_AUTH, XSTS, XSTS, LOGIN)
    else:
        result.check(result.connections == [], "the run opened a connection")
        result.check_stdout(b"")
