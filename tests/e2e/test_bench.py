"""The benchmark's own pieces: the floor, the curl+jq peer, the relay, the spawner.

The benchmark compares the product with these, so they must make the same six
exchanges (five for a renewal) with the same bodies and headers, and measure
what they claim to.
No figure of speed or memory is asserted here; bench/run reports those.
"""

import json
import os
import resource
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from standins import (
    DEFAULT, DEVICE_CODE, LOGIN, REFRESH_TOKEN, TOKEN, faked_clock, login_answer, pending_answer,
)
from standins.expected import (
    DEVICE_CODE_FORM, EXCHANGE_HEADERS, EXCHANGES, HAPPY, LOGIN_LINE, poll_form, refresh_form,
)

REPO = Path(__file__).resolve().parents[2]
FLOOR = REPO / "build" / "bench_floor"
SPAWN = REPO / "build" / "bench_spawn"
PEER = REPO / "bench" / "peer" / "signin.sh"
PYTHON = "/usr/bin/python3"

# The forms are compared after client_id, which a build or the peer's
# environment may set otherwise.
FORMS = {DEVICE_CODE: DEVICE_CODE_FORM[1:], TOKEN: poll_form()[1:]}


def check_exchanges(result, renewal=False):
    """The six exchanges in order, each with the product's body and own headers;
    for a renewal the refresh grant in place of the first two."""
    exchanges = [(TOKEN, None)] + EXCHANGES[2:] if renewal else EXCHANGES
    forms = {**FORMS, TOKEN: refresh_form(REFRESH_TOKEN)[1:]} if renewal else FORMS
    routes = [route for route, _ in exchanges]
    result.check([r.route for r in result.requests] == routes, "the exchanges in order")
    for request, (route, body) in zip(result.requests, exchanges):
        result.check(request.method == "POST", f"{route}: a POST")
        if route in forms:
            pairs = request.form()
            result.check(pairs[0][0] == "client_id" and pairs[1:] == forms[route],
                         f"{route}: form {pairs}")
        else:
            result.check(request.body == body, f"{route}: body {request.body!r}")
        for name, value in EXCHANGE_HEADERS[route]:
            result.check(request.header(name) == value, f"{route}: {name}: {value}")
        result.check(request.header("Expect") is None, f"{route}: no Expect")


def program(path):
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path}: missing; build it (make)")
    return path


def test_floor_makes_the_six_posts_silently(run_binary, protocol):
    result = run_binary(program=program(FLOOR)).check_exit(0)
    result.check(result.stdout == b"" and result.stderr == b"", "prints nothing")
    check_exchanges(result)
    result.check(result.tcp_connections == 4 and result.tls_handshakes == 4,
                 "one connection per host")
    result.check({r.protocol for r in result.requests} == {protocol}, f"all over {protocol}")


def test_floor_renewal_makes_the_five_posts_of_a_renewal(standins, run_binary, protocol):
    standins.refresh_tokens.issue()  # the stored session's token, as bench/run arranges it
    result = run_binary(program=program(FLOOR), args=("--renewal",)).check_exit(0)
    result.check(result.stdout == b"" and result.stderr == b"", "prints nothing")
    check_exchanges(result, renewal=True)
    result.check(result.tcp_connections == 4 and result.tls_handshakes == 4,
                 "one connection per host")


def test_floor_waits_after_the_first_answer_when_asked(run_binary, protocol):
    # bench/run's floor-wait: the product's pause before its first poll, and nothing else.
    result = run_binary(program=program(FLOOR), args=("0", "300")).check_exit(0)
    check_exchanges(result)
    first, second = result.requests[:2]
    gap = second.time - first.ended
    result.check(0.3 <= gap < 1.3, f"the second request {gap:.3f} s after the first")
    result.check(result.tcp_connections == 4 and result.tls_handshakes == 4,
                 "the connection kept through the wait")


def test_floor_fails_when_an_exchange_does(standins, run_binary):
    standins.script(LOGIN, login_answer(status=403))
    result = run_binary(program=program(FLOOR)).check_exit(1)
    result.check(b"status 403" in result.stderr, "says which transfer failed")


def test_peer_signs_in_as_the_product_would(run_binary, protocol):
    result = run_binary(program=PEER).check_exit(0)
    result.check_stdout(HAPPY)
    check_exchanges(result)
    result.check({r.protocol for r in result.requests} == {protocol}, f"all over {protocol}")


def test_peer_polls_until_an_answer_has_no_error(standins, run_binary):
    standins.script(TOKEN, pending_answer(), pending_answer(status=200), then=DEFAULT)
    result = run_binary(program=PEER).check_exit(0)
    polls = result.requests_to(TOKEN)
    result.check(len(polls) == 3, "two pending answers, then the token")
    gaps = [b.time - a.time for a, b in zip(polls, polls[1:])]
    result.check(all(0.9 < gap < 1.9 for gap in gaps), f"one interval apart: {gaps}")
    result.check_stdout_has(LOGIN_LINE)


@pytest.fixture
def echo_port():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while data := conn.recv(65536):
                conn.sendall(data)
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    yield listener.getsockname()[1]
    listener.close()


def echo(sock, data):
    sock.sendall(data)
    got = b""
    while len(got) < len(data):
        chunk = sock.recv(65536)
        assert chunk, "the relay closed early"
        got += chunk
    return got


def test_relay_delays_the_connection_and_each_round_trip(echo_port):
    rtt = 0.06
    relay = subprocess.Popen([PYTHON, str(REPO / "bench" / "relay.py"), str(echo_port),
                              str(rtt * 1000)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    try:
        port = int(relay.stdout.readline())
        started = time.monotonic()
        sock = socket.create_connection(("127.0.0.1", port))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        assert echo(sock, b"first") == b"first"
        first = time.monotonic() - started
        t = time.monotonic()
        assert echo(sock, b"x" * 100000) == b"x" * 100000
        second = time.monotonic() - t
        sock.shutdown(socket.SHUT_WR)
        assert sock.recv(1) == b"", "an end of stream passes through"
        sock.close()
    finally:
        relay.stdin.close()
        relay.wait(5)
    # TCP's own round trip, then the echo's; then one round trip per exchange.
    # The upper bounds only catch a relay that holds data back for good: a
    # loaded machine is late by a good part of a second.
    assert 2 * rtt <= first < 2 * rtt + 1.5
    assert rtt <= second < rtt + 1.5


def test_spawner_reports_the_clients_status_time_and_own_peak_rss(tmp_path):
    report = tmp_path / "report"
    with open(report, "w") as f:
        proc = subprocess.run([str(program(SPAWN)), str(f.fileno()), "/bin/sh", "-c",
                               "sleep 0.2; exit 3"], pass_fds=(f.fileno(),),
                              stdin=subprocess.DEVNULL, capture_output=True)
    assert proc.returncode == 0, proc.stderr
    started, ended, status, rss = (int(x) for x in report.read_text().split())
    assert os.waitstatus_to_exitcode(status) == 3
    assert 0.2 <= (ended - started) / 1e9 < 5
    assert started / 1e9 <= time.monotonic()  # the clock of time.monotonic()
    # A child forked straight from Python would report Python's size as its own.
    assert 0 < rss < resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2


def _bench_run(*args):
    """bench/run with args; its report on standard output."""
    proc = subprocess.run([PYTHON, str(REPO / "bench" / "run"), *args], capture_output=True,
                          timeout=120,
                          env={"PATH": os.environ["PATH"], "PYTHONDONTWRITEBYTECODE": "1",
                               **faked_clock()})
    assert proc.returncode == 0, proc.stderr.decode()
    return proc.stdout.decode()


def test_bench_run_reports_every_client(tmp_path):
    out = tmp_path / "runs.json"
    text = _bench_run("-n", "1", "--protocols", "http/1.1", "--clients",
                      "product,peer,floor,floor-wait", "--json", str(out))
    assert "| TCP connections | 4 | 6 | 4 | 4 | 0.67 | 1.00 | 1.00 |" in text, text
    assert "### Targets (product)" in text, text
    runs = json.loads(out.read_text())
    assert sorted(r["client"] for r in runs) == ["floor", "floor-wait", "peer", "product"]
    # The floor-wait really waits, and that wait is no part of its overhead.
    waited = next(r for r in runs if r["client"] == "floor-wait")
    assert waited["wall"] >= 1.0 and abs(waited["wall"] - waited["overhead"] - 1.0) < 1e-9
    assert all(r["ok"] and r["rss_kib"] > 0 and r["bytes_sent"] > 0 for r in runs), runs


def test_bench_run_reports_a_renewal(tmp_path):
    out = tmp_path / "runs.json"
    text = _bench_run("--renewal", "-n", "1", "--protocols", "h2", "--json", str(out))
    assert "### renewal with a stored session, loopback, h2" in text, text
    # Beside them a renewal with valid kept tokens: the login alone, one handshake.
    assert "| TLS handshakes | 4 | 1 | 4 | 1.00 | 0.25 |" in text, text
    assert "with kept tokens 1 TCP connection and 1 TLS handshake" in text, text
    runs = json.loads(out.read_text())
    assert sorted(r["client"] for r in runs) == ["floor", "product", "product-kept"]
    assert all(r["ok"] and r["wall"] < 5 for r in runs), runs
