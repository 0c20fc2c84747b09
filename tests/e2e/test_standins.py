"""The stand-ins themselves, driven with the system curl (OpenSSL + nghttp2).

They keep the stand-ins honest: whatever the real binary's tests conclude rests
on the stand-ins sending and recording exactly what they were told.
"""

import hashlib
import json
import os
import signal
import socket
import ssl
import subprocess
import time
import zlib

import pytest

from standins import (
    DEFAULT, DEVICE_CODE, GAME_HOST, IDENTITY_HOST, KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN,
    LOGIN_BODY, TOKEN, UHS, USER_AUTH, USER_TOKEN, XBOX_RELYING_PARTY, XBOX_XSTS_TOKEN, XSTS,
    XSTS_HOST, Answer, RunFailed, pending_answer,
)
from standins.runner import SANITIZER_VARIABLES, faked_clock


def url(route, query=""):
    return f"https://{route[0]}{route[1]}{query}"


class Curl:
    """One curl invocation through the stand-ins' proxy, trusting their CA only."""

    def __init__(self, standins, tmp_path):
        self.standins = standins
        self.tmp = tmp_path
        self.calls = 0

    def __call__(self, *args, proxy=True, timeout=20):
        self.calls += 1
        head = self.tmp / f"head{self.calls}"
        body = self.tmp / f"body{self.calls}"
        argv = ["curl", "-q", "-sS", "--cacert", self.standins.ca_file,
                "--suppress-connect-headers", "-D", str(head), "-o", str(body),
                "-w", "%{http_code} %{http_version}"]
        if proxy:
            argv += ["-x", self.standins.proxy_url]
        proc = subprocess.run(argv + list(args), capture_output=True, timeout=timeout,
                              env={"PATH": os.environ["PATH"], **faked_clock()})
        self.standins.wait_idle()  # the server threads have recorded everything
        proc.head = head.read_bytes() if head.exists() else b""
        proc.body = body.read_bytes() if body.exists() else b""
        return proc


@pytest.fixture
def curl(standins, tmp_path):
    return Curl(standins, tmp_path)


def check_protocol(standins, protocol):
    seen = {r.protocol for r in standins.requests()}
    assert seen == {protocol}, standins.describe()


def test_default_sign_in_answers(standins, curl, protocol):
    code = curl("-d", "client_id=c&scope=s", url(DEVICE_CODE))
    assert code.returncode == 0, code.stderr
    device = json.loads(code.body)
    assert set(device) == {"user_code", "device_code", "verification_uri", "expires_in",
                           "interval", "message"}
    assert isinstance(device["expires_in"], int) and device["interval"] == 1
    assert device["user_code"] in device["message"]

    token = json.loads(curl("-d", "device_code=d", url(TOKEN)).body)
    assert token["access_token"] and "error" not in token

    user = json.loads(curl("--json", '{"x":1}', url(USER_AUTH)).body)
    assert user["Token"] == USER_TOKEN
    assert user["DisplayClaims"] == {"xui": [{"uhs": UHS}]}
    assert user["IssueInstant"].endswith("Z") and len(user["IssueInstant"]) == 28

    def xsts(relying_party):
        body = json.dumps({"Properties": {"SandboxId": "RETAIL", "UserTokens": [USER_TOKEN]},
                           "RelyingParty": relying_party, "TokenType": "JWT"})
        return curl("--json", body, url(XSTS))

    xbox, kr, other = (xsts(XBOX_RELYING_PARTY), xsts(KR_RELYING_PARTY), xsts("rp://other/"))
    assert json.loads(xbox.body)["Token"] == XBOX_XSTS_TOKEN
    assert json.loads(kr.body)["Token"] == KR_XSTS_TOKEN
    assert [json.loads(a.body)["DisplayClaims"]["xui"][0]["uhs"] for a in (xbox, kr)] == [UHS, UHS]
    assert other.stdout.startswith(b"400 ")

    login = curl("--json", '{"identityToken":"x"}', url(LOGIN))
    assert login.body == LOGIN_BODY
    assert curl("-d", "x", f"https://{GAME_HOST}/nowhere").stdout.startswith(b"404 ")
    check_protocol(standins, protocol)


def test_request_recorded_as_sent(standins, curl, protocol, tmp_path):
    body = bytes(range(256)) * 3 + b"\r\n\r\nend"
    (tmp_path / "upload").write_bytes(body)
    before = time.monotonic()
    proc = curl("--data-binary", f"@{tmp_path / 'upload'}", "-H", "Zeta-Header: 1",
                "-H", "alpha-HEADER: two words ", "-H", "Content-Type: application/octet-stream",
                url(TOKEN, "?a=1&b=%20"))
    after = time.monotonic()
    assert proc.returncode == 0, proc.stderr
    [req] = standins.requests(TOKEN)
    assert (req.method, req.path, req.host, req.protocol) == (
        "POST", "/consumers/oauth2/v2.0/token?a=1&b=%20", IDENTITY_HOST, protocol)
    assert req.body == body
    assert before < req.time <= req.ended < after
    names = req.header_names
    if protocol == "h2":
        assert [n for n, _ in req.pseudo] == [":method", ":path", ":scheme", ":authority"]
        zeta, alpha = "zeta-header", "alpha-header"
    else:
        assert req.request_line == "POST /consumers/oauth2/v2.0/token?a=1&b=%20 HTTP/1.1"
        assert names[0] == "Host"
        zeta, alpha = "Zeta-Header", "alpha-HEADER"
    assert names.index(zeta) < names.index(alpha)  # wire order, not sorted
    # HTTP/1.1 values lose their surrounding blanks (RFC 9110 5.5); HPACK keeps them.
    assert req.header("ALPHA-header") == ("two words " if protocol == "h2" else "two words")
    assert req.header("content-length") == str(len(body))
    [conn] = standins.connections
    assert req.connection == conn.id and conn.host == IDENTITY_HOST and conn.port == 443
    assert conn.connect_line == f"CONNECT {IDENTITY_HOST}:443 HTTP/1.1"


@pytest.mark.parametrize("answer, status_line, code", [
    (Answer(status_line="HTTP/1.1 200"), b"HTTP/1.1 200\r\n", 200),
    (Answer(status_line="HTTP/1.1   400 Nope"), b"HTTP/1.1   400 Nope\r\n", 400),
    (Answer(status=201, reason=""), b"HTTP/1.1 201 \r\n", 201),
    (Answer(status=403, reason="Go Away Now"), b"HTTP/1.1 403 Go Away Now\r\n", 403),
    (Answer(status=503), b"HTTP/1.1 503 Service Unavailable\r\n", 503),
])
def test_status_lines(standins, curl, protocol, answer, status_line, code):
    standins.script(LOGIN, answer)
    proc = curl("-d", "x", url(LOGIN))
    assert proc.stdout.split()[0] == b"%d" % code
    if protocol == "http/1.1":
        assert proc.head.startswith(status_line)
    else:
        assert proc.head.startswith(b"HTTP/2 %d" % code)
    assert standins.requests()[0].status == code


def test_answer_headers_keep_order_case_and_repeats(standins, curl, protocol):
    headers = [("X-First", "1"), ("content-TYPE", "text/plain"),
               ("Content-Type", "application/json"), ("x-MiXeD", "a, b"), ("X-Last", "2")]
    standins.script(LOGIN, Answer(headers=headers, body=b"{}"))
    proc = curl("-d", "x", url(LOGIN))
    lines = proc.head.split(b"\r\n")[1:]
    if protocol == "h2":
        headers = [(n.lower(), v) for n, v in headers]
    sent = [f"{n}: {v}".encode() for n, v in headers]
    assert [line for line in lines if line in sent] == sent
    assert proc.body == b"{}"


@pytest.mark.parametrize("framing, chunk_size, head_has", [
    ("length", None, b"Content-Length: 300"),
    ("chunked", 7, b"Transfer-Encoding: chunked"),
    ("close", None, None),
])
def test_body_framing(standins, curl, protocol, framing, chunk_size, head_has):
    body = bytes(range(100)) * 3
    standins.script(LOGIN, Answer(body=body, framing=framing, chunk_size=chunk_size))
    proc = curl("-d", "x", url(LOGIN))
    assert proc.returncode == 0, proc.stderr
    assert proc.body == body
    if protocol == "http/1.1" and head_has:
        assert head_has in proc.head
    if protocol == "http/1.1" and framing == "close":
        assert not any(h in proc.head.lower() for h in (b"content-length", b"transfer-encoding"))


@pytest.mark.parametrize("status, method, carries_body", [
    (301, "GET", False), (302, "GET", False), (303, "GET", False),
    (307, "POST", True), (308, "POST", True),
])
def test_redirect_to_another_host(standins, curl, protocol, status, method, carries_body):
    standins.script(TOKEN, Answer.redirect(status, f"https://{XSTS_HOST}/landing?from=token"))
    standins.script((XSTS_HOST, "/landing"), Answer(body=b"landed"))
    proc = curl("-L", "-d", "payload", url(TOKEN))  # curl turns POST into GET on 301-303
    assert proc.returncode == 0, proc.stderr
    assert proc.body == b"landed"
    first, second = standins.requests()
    assert first.status == status and first.answer.headers == [
        ("Location", f"https://{XSTS_HOST}/landing?from=token")]
    assert (second.host, second.path, second.method) == (XSTS_HOST, "/landing?from=token", method)
    assert second.body == (b"payload" if carries_body else b"")
    assert [c.host for c in standins.connections] == [IDENTITY_HOST, XSTS_HOST]


def test_redirect_loop_repeats_its_last_answer(standins, curl, protocol):
    standins.script(TOKEN, Answer.redirect(302, TOKEN[1]))
    proc = curl("-L", "--max-redirs", "3", "-d", "x", url(TOKEN))
    assert proc.returncode == 47, proc.stderr  # too many redirects
    assert [r.status for r in standins.requests()] == [302] * 4
    assert len(standins.connections) == 1


def inflate_stepwise(data):
    """Inflate a gzip stream a byte at a time: (output, error or None, ended cleanly)."""
    inflater = zlib.decompressobj(31)
    out = b""
    for i in range(len(data)):
        try:
            out += inflater.decompress(data[i:i + 1])
        except zlib.error as e:
            return out, str(e), False
    return out, None, inflater.eof


@pytest.mark.parametrize("mode, split, clean", [
    ("ok", None, True), ("truncated", None, False), ("corrupt", None, False),
    ("truncated", 10, False), ("corrupt", 0, False),
])
def test_gzip_bodies(standins, curl, protocol, mode, split, clean):
    body = b"".join(b"line %d of the answer\n" % i for i in range(40))
    standins.script(LOGIN, Answer(body=body, gzip=mode, gzip_split=split))
    raw = curl("-d", "x", url(LOGIN))
    assert raw.returncode == 0, raw.stderr
    assert b"content-encoding: gzip" in raw.head.lower()
    out, error, ended = inflate_stepwise(raw.body)
    expected = body if mode == "ok" else body[:len(body) // 2 if split is None else split]
    assert out == expected
    assert ended == clean and (error is not None) == (mode == "corrupt")
    decoded = curl("--compressed", "-d", "x", url(LOGIN))
    if mode == "ok":
        assert decoded.returncode == 0 and decoded.body == body
    elif mode == "corrupt":
        assert decoded.returncode == 61, decoded.stderr  # bad content encoding


@pytest.mark.parametrize("answer, h1_exits, h2_exits, body", [
    (Answer(fault="close", body=b"never"), {52}, {16, 18, 55, 56, 92}, b""),
    (Answer(fault="eof", body=b"never"), {52, 55, 56}, {16, 18, 55, 56, 92}, b""),
    (Answer(fault="reset", body=b"never"), {52, 55, 56}, {16, 18, 55, 56, 92}, b""),
    (Answer(body=b"0123456789" * 10, cut_after=25, cut="close"), {18}, {16, 18, 55, 56, 92},
     b"0123456789" * 2 + b"01234"),
    (Answer(body=b"0123456789" * 10, cut_after=25, cut="eof"), {18, 56}, {16, 18, 55, 56, 92},
     b"0123456789" * 2 + b"01234"),
    (Answer(body=b"0123456789" * 10, cut_after=25, cut="reset"), {18, 56}, {16, 18, 55, 56, 92},
     b"0123456789" * 2 + b"01234"),
    (Answer(body=b"0123456789" * 10, cut_after=25, cut="rst_stream"), {18, 56}, {92},
     b"0123456789" * 2 + b"01234"),
])
def test_faults_before_and_during_the_body(standins, curl, protocol, answer, h1_exits, h2_exits,
                                          body):
    standins.script(LOGIN, answer)
    proc = curl("-d", "x", url(LOGIN))
    exits = h2_exits if protocol == "h2" else h1_exits
    assert proc.returncode in exits, (proc.returncode, proc.stderr)
    # A TCP reset drops what the client had not read yet when it came: under
    # load curl may have read none of the body sent before it.
    assert proc.body == body or (answer.cut == "reset" and proc.body == b""), proc.body
    assert len(standins.requests()) == 1  # the request was seen; the answer was broken


def test_delay_and_trickle(standins, curl):
    standins.script(LOGIN, Answer(body=b"slow", delay=0.3),
                    Answer(body=b"0123456789", trickle=20))
    started = time.monotonic()
    first = curl("-d", "x", url(LOGIN))
    assert first.body == b"slow" and time.monotonic() - started >= 0.3
    started = time.monotonic()
    second = curl("-d", "x", url(LOGIN))
    assert second.body == b"0123456789"
    assert time.monotonic() - started >= 0.4  # 10 bytes at 20 B/s


@pytest.mark.parametrize("close_after, connections", [
    (None, 1), (True, 2), ("eof", 2), ("reset", 2),
])
def test_connection_reuse_and_close_after_an_answer(standins, curl, protocol, close_after,
                                                    connections):
    standins.script(TOKEN, pending_answer().but(close_after=close_after), then=DEFAULT)
    proc = curl("-d", "x", url(TOKEN), url(TOKEN), url(LOGIN))
    reqs = standins.requests()
    conns = standins.connections
    if close_after:
        assert conns[0].closed_by == "server"
    if protocol == "h2" and close_after:
        # The close races curl's reuse: it may send the second request into the
        # closed connection, where it is no request at all (at most noted as
        # discarded); this curl then may or may not send it anew.
        assert conns[0].discarded in ([], [("POST", TOKEN[1])])
        assert [r.route for r in reqs] in ([TOKEN, LOGIN], [TOKEN, TOKEN, LOGIN])
        assert reqs[0].status == 400
        assert all(r.connection != conns[0].id for r in reqs[1:])
        return
    assert proc.returncode == 0, proc.stderr
    assert [r.route for r in reqs] == [TOKEN, TOKEN, LOGIN]
    assert [r.status for r in reqs] == [400, 200, 200]
    assert [c.host for c in conns] == [IDENTITY_HOST] * connections + [GAME_HOST]
    assert len({r.connection for r in reqs[:2]}) == connections
    assert sum(h.ok for h in standins.handshakes) == connections + 1


def read_answer(tls):
    """One HTTP/1.1 answer with a Content-Length, read no further."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += tls.recv(65536)
    head, body = data.split(b"\r\n\r\n", 1)
    length = int(next(line.split(b":", 1)[1] for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")))
    while len(body) < length:
        body += tls.recv(65536)
    return head, body


# HTTP/1.1 has no word for "closing after this answer" but the close itself:
# when it came after the answer, a client quick to reuse the connection wrote
# its next request into it and was left with no answer (a flaky case).
@pytest.mark.parametrize("close_after, ended_with", [(True, "close_notify"), ("eof", "FIN")])
@pytest.mark.parametrize("size", [200, 300_000])
def test_an_answer_that_closes_arrives_with_its_end(standins, close_after, ended_with, size):
    standins.use_protocol("http/1.1")
    standins.script(LOGIN, Answer(body=b"b" * size, close_after=close_after))
    context = ssl.create_default_context(cafile=standins.ca_file)
    context.set_alpn_protocols(["http/1.1"])
    with context.wrap_socket(socket.create_connection(("127.0.0.1", standins.direct_port)),
                             server_hostname=GAME_HOST) as tls:
        tls.sendall(f"POST {LOGIN[1]} HTTP/1.1\r\nHost: {GAME_HOST}\r\n"
                    f"Content-Length: 1\r\n\r\nx".encode())
        head, body = read_answer(tls)
        assert head.startswith(b"HTTP/1.1 200") and body == b"b" * size
        # Read past TLS, without waiting: the end is there already, or it came late.
        with socket.socket(fileno=os.dup(tls.fileno())) as raw:
            rest = b""
            while True:
                try:
                    data = raw.recv(65536, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    pytest.fail(f"the {ended_with} came after the answer ({len(rest)} B after it)")
                if not data:
                    break
                rest += data
    # TLS 1.3's close_notify is one record of 24 bytes.
    assert len(rest) == (24 if ended_with == "close_notify" else 0)


# curl checks the chain inside the handshake (its alert is recorded) but the
# host name only after it, so that handshake completes and no request follows.
@pytest.mark.parametrize("kind, message, alert", [
    ("wrong_host", b"no alternative certificate subject name matches", None),
    ("expired", b"certificate has expired", "CERTIFICATE_EXPIRED"),
    ("untrusted", b"unable to get local issuer certificate", "UNKNOWN_CA"),
])
def test_broken_certificates_are_refused(standins, curl, protocol, kind, message, alert):
    standins.host(IDENTITY_HOST, cert=kind)
    proc = curl("-d", "x", url(TOKEN))
    assert proc.returncode == 60 and message in proc.stderr, proc.stderr
    assert standins.requests() == []
    [handshake] = standins.handshakes
    assert handshake.cert == kind and handshake.ok == (alert is None)
    assert alert is None or handshake.error.endswith("ALERT_" + alert)
    assert curl("-d", "x", url(LOGIN)).returncode == 0  # other hosts keep a good one


@pytest.mark.parametrize("direct", [False, True])
def test_stalled_handshake(standins, curl, direct):
    standins.host(IDENTITY_HOST, stall_handshake=True)
    args = ["--connect-timeout", "0.5", "-d", "x", url(TOKEN)]
    if direct:
        args = ["--connect-to", f"{IDENTITY_HOST}:443:127.0.0.1:{standins.direct_port}"] + args
    started = time.monotonic()
    proc = curl(*args, proxy=not direct)
    assert proc.returncode == 28, proc.stderr  # timed out
    assert time.monotonic() - started >= 0.5
    [handshake] = standins.handshakes
    assert not handshake.ok and "stalled" in handshake.error
    assert standins.requests() == []


@pytest.mark.parametrize("connect, message", [
    (403, b"CONNECT tunnel failed, response 403"),
    (502, b"CONNECT tunnel failed, response 502"),
    ("close", b"Proxy CONNECT aborted"),
])
def test_proxy_refuses_connect(standins, curl, connect, message):
    standins.host(IDENTITY_HOST, connect=connect)
    proc = curl("-d", "x", url(TOKEN))
    assert proc.returncode == 56 and message in proc.stderr, proc.stderr
    assert standins.handshakes == [] and standins.connections[0].host == IDENTITY_HOST


def test_refusing_port_refuses(standins, curl):
    proc = curl("-x", f"http://127.0.0.1:{standins.refusing_port}", "-d", "x", url(TOKEN),
                proxy=False)
    assert proc.returncode == 7, proc.stderr  # could not connect
    assert standins.connections == []


def test_direct_port_serves_by_sni(standins, curl, protocol):
    proc = curl("--connect-to", f"::127.0.0.1:{standins.direct_port}", "-d", "x",
                url(USER_AUTH), url(LOGIN), proxy=False)
    assert proc.returncode == 0, proc.stderr
    assert [(c.via, c.host) for c in standins.connections] == [
        ("direct", USER_AUTH[0]), ("direct", GAME_HOST)]
    assert [h.sni for h in standins.handshakes] == [USER_AUTH[0], GAME_HOST]
    assert json.loads(proc.body)  # the second answer, the login's
    check_protocol(standins, protocol)


def test_direct_port_serves_an_ip_address(standins, curl, protocol):
    # A client sends no SNI for an address; the certificate then names direct_host.
    standins.direct_host = "127.0.0.1"
    standins.script(("127.0.0.1", "/here"), Answer(body=b"direct"))
    proc = curl("-d", "x", f"https://127.0.0.1:{standins.direct_port}/here", proxy=False)
    assert proc.returncode == 0 and proc.body == b"direct", proc.stderr
    assert [h.sni for h in standins.handshakes] == [None]
    assert standins.requests()[0].route == ("127.0.0.1", "/here")


def test_scripts_run_in_order_then_repeat_or_fall_back(standins, curl):
    def echo(request):
        return Answer(body=b"echo:" + request.body)

    standins.script(TOKEN, Answer(body=b"one"), echo, then=DEFAULT)
    standins.script(LOGIN, Answer(body=b"a"), Answer(body=b"b"))
    bodies = []
    for route in (TOKEN, TOKEN, TOKEN, LOGIN, LOGIN, LOGIN):
        bodies.append(curl("-d", "hi", url(route)).body)
    assert bodies[:2] == [b"one", b"echo:hi"]
    assert json.loads(bodies[2])["access_token"]  # DEFAULT: the service's own answer
    assert bodies[3:] == [b"a", b"b", b"b"]


def test_large_bodies_both_ways(standins, curl, protocol, tmp_path):
    # Flow control on HTTP/2, Expect: 100-continue on HTTP/1.1 (curl asks above 1 MiB).
    download = os.urandom(10 * 1024 * 1024)
    upload = os.urandom(2 * 1024 * 1024)
    (tmp_path / "up").write_bytes(upload)
    standins.script(LOGIN, Answer(body=download))
    proc = curl("--data-binary", f"@{tmp_path / 'up'}", url(LOGIN))
    assert proc.returncode == 0, proc.stderr
    assert hashlib.sha256(proc.body).digest() == hashlib.sha256(download).digest()
    [req] = standins.requests()
    assert req.body == upload


@pytest.mark.parametrize("expect_continue", [True, False])
def test_expect_continue_answered_or_ignored(standins, curl, expect_continue):
    standins.use_protocol("http/1.1")
    standins.expect_continue = expect_continue
    proc = curl("-H", "Expect: 100-continue", "--expect100-timeout", "0.2", "-d", "late body",
                url(LOGIN))
    assert proc.returncode == 0, proc.stderr
    assert proc.head.startswith(b"HTTP/1.1 100 Continue\r\n") == expect_continue
    [req] = standins.requests()
    assert req.header("expect") == "100-continue" and req.body == b"late body"


def test_interim_answers_come_first(standins, curl, protocol):
    standins.script(LOGIN, Answer(interim=[103], body=b"final", status=202))
    proc = curl("-d", "x", url(LOGIN))
    assert proc.stdout.split()[0] == b"202" and proc.body == b"final"
    assert b" 103" in proc.head.split(b"\r\n")[0]


def test_raw_answer_goes_out_verbatim(standins, curl):
    standins.use_protocol("http/1.1")
    raw = b"HTTP/1.1 200 Fine\r\nContent-Length: 3\r\nX-A: 1\r\nX-A: 2\r\n\r\nabcIGNORED"
    standins.script(LOGIN, Answer(raw=raw))
    proc = curl("-d", "x", url(LOGIN))
    assert proc.head == raw[:raw.index(b"\r\n\r\n") + 4] and proc.body == b"abc"
    assert standins.connections[0].closed_by == "server"


# The runner behind the run_binary fixture.

def write_script(path, text):
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(0o755)
    return path


def test_runner_gives_a_clean_environment(run_binary):
    clock = faked_clock()

    def names_seen(result):
        seen = dict(line.decode().split("=", 1) for line in result.stdout.splitlines())
        assert {name: seen.get(name) for name in clock} == clock, "faketime's settings handed on"
        # Passed on only in a sanitizer run, or under faketime.
        return sorted(seen.keys() - set(SANITIZER_VARIABLES) - clock.keys())

    result = run_binary(program="/usr/bin/env")
    result.check_exit(0)
    assert names_seen(result) == ["HTTPS_PROXY", "PATH", "SSL_CERT_FILE"]
    result = run_binary({"NO_PROXY": "*", "SSL_CERT_FILE": None}, program="/usr/bin/env")
    assert names_seen(result) == ["HTTPS_PROXY", "NO_PROXY", "PATH"]


def test_runner_program_reads_the_suites_clock(run_binary):
    # Under faketime the stand-ins' certificates are issued on the faked day.
    result = run_binary(program="/bin/date", args=["+%s"]).check_exit(0)
    result.check(abs(int(result.stdout) - time.time()) < 60, f"the suite's clock is {time.time()}")


@pytest.mark.parametrize("environ, handed_on", [
    ({}, {}),
    ({"LD_PRELOAD": "/usr/lib/x86_64-linux-gnu/libother.so", "FAKETIME": "+1d"}, {}),
    ({"LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME": "+3 days",
      "FAKETIME_SHARED": "/faketime_sem_7 /faketime_shm_7", "TZ": "UTC"},
     {"LD_PRELOAD": "/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME": "+3 days",
      "FAKETIME_SHARED": "/faketime_sem_7 /faketime_shm_7"}),
    # As libfaketime's own documentation spells it: one architecture's path.
    ({"LD_PRELOAD": "/lib/aarch64-linux-gnu/libother.so "
                    "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
      "FAKETIME": "@2030-01-01 00:00:00"},
     {"LD_PRELOAD": "/usr/$LIB/faketime/libfaketimeMT.so.1", "FAKETIME": "@2030-01-01 00:00:00"}),
], ids=["none", "another preload", "faketime(1)", "a path of one architecture"])
def test_faked_clock_hands_on_only_libfaketime(environ, handed_on):
    assert faked_clock(environ) == handed_on


def signals_of(status):
    """The signals /proc/PID/status gives as ignored and as blocked."""
    fields = dict(line.split(":", 1) for line in status.decode().splitlines() if ":" in line)
    as_set = lambda mask: {n for n in range(1, 65) if int(mask, 16) >> (n - 1) & 1}
    return as_set(fields["SigIgn"]), as_set(fields["SigBlk"])


# What a suite started by `cmd &` in a script, or under nohup, hands on: the
# program starts as from an interactive shell all the same, and a case that
# wants a signal ignored says so.
def test_runner_program_starts_with_the_signals_at_their_defaults(run_binary):
    sent = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT,
            signal.SIGPIPE}
    before = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGHUP)}
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGUSR1})
    try:
        for number in before:
            signal.signal(number, signal.SIG_IGN)
        plain = run_binary(program="/bin/cat", args=["/proc/self/status"]).check_exit(0)
        nohup = run_binary(program="/bin/cat", args=["/proc/self/status"],
                           preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    finally:
        for number, handler in before.items():
            signal.signal(number, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    ignored, masked = signals_of(plain.stdout)
    assert not ignored & sent and masked == set()
    ignored, masked = signals_of(nohup.check_exit(0).stdout)
    assert ignored & sent == {signal.SIGHUP} and masked == set()


def test_runner_client_reaches_the_stand_ins(standins, run_binary, tmp_path):
    # curl honours HTTPS_PROXY and SSL_CERT_FILE as the binary's client does.
    client = write_script(tmp_path / "client",
                          f"exec curl -q -sS -d client_id=x {url(DEVICE_CODE)}\n")
    result = run_binary(program=client)
    result.check_exit(0)
    assert json.loads(result.stdout)["device_code"]
    [req] = result.requests
    assert req.route == DEVICE_CODE and req.body == b"client_id=x"
    assert result.tcp_connections == 1 and result.tls_handshakes == 1
    assert result.bytes_received > len(req.body) and result.bytes_sent > len(result.stdout)
    assert result.started <= req.time <= result.ended


def test_runner_isolates_the_network(run_binary, tmp_path):
    client = write_script(tmp_path / "client", f"exec curl -q -sS -d x {url(TOKEN)}\n")
    result = run_binary({"NO_PROXY": "*"}, program=client, unshare_net=True, timeout=10)
    assert result.exit_code == 6, result.report()  # could not resolve host
    assert result.requests == [] and result.connections == []


def test_runner_stdin_time_bound_and_output_times(run_binary, tmp_path):
    assert run_binary(program="/bin/cat").check_exit(0).stdout == b""
    killed = run_binary(program="/bin/sleep", args=["10"], timeout=0.3, allow_timeout=True)
    assert killed.timed_out and killed.exit_code is None and killed.duration < 5
    with pytest.raises(RunFailed, match="killed"):
        run_binary(program="/bin/sleep", args=["10"], timeout=0.3)
    # Each chunk stamped as it came: a reader late under load narrows the gap
    # by its lateness, so the gap is wide and the bound half of it.
    paced = run_binary(program=write_script(tmp_path / "paced", "echo a; sleep 1; echo b\n"))
    assert paced.time_of(b"b\n") - paced.time_of(b"a\n") >= 0.5
    assert paced.time_of(b"zzz") is None


def test_runner_failures_carry_the_records(run_binary, tmp_path):
    client = write_script(tmp_path / "client", f"curl -q -sS -d secret=1 {url(LOGIN)}\nexit 3\n")
    result = run_binary(program=client)
    with pytest.raises(RunFailed) as failure:
        result.check_exit(0)
    text = str(failure.value)
    assert "exit status 3" in text and "/authentication/login_with_xbox" in text
    assert "b'secret=1'" in text and "stdout" in text
    with pytest.raises(RunFailed, match="no such program"):
        run_binary(program=tmp_path / "missing")
