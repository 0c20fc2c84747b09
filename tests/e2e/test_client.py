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
    DEFAULT, DEVICE_CODE, GAME_HOST, IDENTITY_HOST, KR_RELYING_PARTY, LOGIN, TOKEN, USER_AUTH,
    USER_AUTH_HOST, USER_TOKEN, XBOX_RELYING_PARTY, XSTS, XSTS_HOST, Answer, StandIns,
    device_code_answer, faked_clock, identity_token, pending_answer, program_kind,
)
from standins.runner import REPO
from checked_signin import RESET
from checked_signin import check_stdout as check_normalised
from standins.expected import (
    AUTHENTICATED, CHUNKS_CUT, DEVICE_STEP, INVALID_LENGTH, NO_CLOSE_NOTIFY, EXCHANGES, EXPIRED_CERT, FORM, GZIP_CORRUPT, GZIP_ENDED_EARLY, H2_CUT,
    H2_SHORT, H2_STREAM_RESET, HAPPY, INSTRUCTIONS, JSON, KR_AUTH_ERROR, LOGIN_LINE, LOOKUP_FAILED,
    NOT_HTTPS, POLL_ERROR, SIGNED_IN,
    TOO_MANY_REDIRECTS, UNTRUSTED, USER_INFO_REFUSED, XBOX_ERROR, bytes_missing,
    check_request_head, error_line, incomplete_line, login_line, message_line, url,
    user_agent_of, wrong_host, xsts_body,
)
from standins.services import DEFAULTS
from json_events import as_default_mode, events
from link_local import LinkLocalProxy

DEVICE_CODE_URL = url(DEVICE_CODE)
LANDING = (XSTS_HOST, "/landing")
LANDING_URL = url(LANDING)


def device_step(text):
    return message_line(DEVICE_STEP, text)


def device_error(cause, address=DEVICE_CODE_URL):
    return error_line(DEVICE_STEP, address, cause)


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


# Request headers ---------------------------------------------------------------
# Every exchange's whole header list is checked over a whole sign-in in
# test_sign_in.py; here, the cases that could add or lose one.

def test_a_large_body_goes_without_expect(standins, run_binary, protocol):
    # libcurl would ask for 100-continue above 1 MiB; a server that ignores it
    # would hold the poll up.
    standins.expect_continue = False
    device_code = "d" * (2 << 20)
    standins.script(DEVICE_CODE, device_code_answer(device_code=device_code))
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    [poll] = result.requests_to(TOKEN)
    result.check(dict(poll.form())["device_code"] == device_code, "the whole device code sent")
    check_request_head(result, poll, protocol, user_agent_of(result))


# Status texts ------------------------------------------------------------------

# (answer to the device-code request, status text over HTTP/1.1, over HTTP/2)
STATUS_TEXTS = {
    "raw phrase": (Answer(status_line="HTTP/1.1 400 Nope"), "400 Nope", "400 Bad Request"),
    "leading blanks": (Answer(status_line="HTTP/1.1   400 Nope"), "400 Nope", "400 Bad Request"),
    "inner and trailing blanks kept": (Answer(status_line="HTTP/1.1 502  Bad   Gateway  "),
                                       "502  Bad   Gateway  ", "502 Bad Gateway"),
    "no phrase": (Answer(status_line="HTTP/1.1 201"), "201", "201 Created"),
    # No blank after a code without a phrase, on either protocol.
    "empty phrase": (Answer(status=201, reason=""), "201", "201 Created"),
    "other 2xx is unexpected": (Answer(status=202, reason="Taken"), "202 Taken", "202 Accepted"),
    "HTTP/1.0 line": (Answer(status_line="HTTP/1.0 403 Old Server"), "403 Old Server",
                      "403 Forbidden"),
    "after an interim answer": (Answer(status=429, reason="Calm Down", interim=[103]),
                                "429 Calm Down", "429 Too Many Requests"),
    "unregistered code": (Answer(status=599, reason="Odd"), "599 Odd", "599"),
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
    run_binary().check_exit(1).check_stdout(device_step(f"{code} {phrase}".rstrip(" ")))


# Error texts -------------------------------------------------------------------

# (host settings for the identity host, cause)
HOST_FAULTS = {
    "untrusted certificate": ({"cert": "untrusted"}, UNTRUSTED),
    "certificate for another host": ({"cert": "wrong_host"}, wrong_host(IDENTITY_HOST)),
    "expired certificate": ({"cert": "expired"}, EXPIRED_CERT),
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
    pattern = re.escape(f'{DEVICE_STEP}: Post "{DEVICE_CODE_URL}": ')
    pattern += by_protocol(protocol, h1_cause, h2_cause) + "\n"
    result.check(re.fullmatch(pattern.encode(), result.stdout), f"stdout matches {pattern!r}")
    result.check(len(result.requests) == 1, "the one request, not repeated")


def test_refused_connection_error_text(standins, run_binary):
    port = standins.refusing_port
    result = run_binary({"HTTPS_PROXY": f"http://127.0.0.1:{port}"}).check_exit(1)
    pattern = re.escape(f'{DEVICE_STEP}: Post "{DEVICE_CODE_URL}": Failed to connect to '
                        f'127.0.0.1 port {port} after ')
    pattern += r"[0-9]+ ms: Couldn't connect to server\n"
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
    result.check_stdout(SIGNED_IN + error_line(KR_AUTH_ERROR, LOGIN, UNTRUSTED))


# Proxy choice ------------------------------------------------------------------

@pytest.fixture(scope="module")
def second_proxy(standins_session, tmp_path_factory):
    """Another stand-in instance (own proxy, own CA) and a CA file trusting both."""
    directory = tmp_path_factory.mktemp("second-proxy")
    with StandIns(directory=directory) as other:
        bundle = directory / "both-cas.pem"
        bundle.write_bytes(standins_session.certs.ca_pem + other.certs.ca_pem)
        yield other, str(bundle)


@pytest.fixture
def proxies(standins, second_proxy):
    other, bundle = second_proxy
    other.reset()
    for instance in (standins, other):
        instance.script(DEVICE_CODE, STOP)
    return {"A": standins, "B": other}, bundle


# (environment, the proxy the request must reach: "A", "B", or None for direct).
# In values, {A} and {B} stand for the two proxies' addresses, {A_port} for a port.
PROXY_CHOICES = {
    "HTTPS_PROXY": ({"HTTPS_PROXY": "{A}"}, "A"),
    "https_proxy": ({"HTTPS_PROXY": None, "https_proxy": "{A}"}, "A"),
    "HTTPS_PROXY wins over https_proxy": ({"HTTPS_PROXY": "{A}", "https_proxy": "{B}"}, "A"),
    "HTTPS_PROXY wins, the other way round": ({"HTTPS_PROXY": "{B}", "https_proxy": "{A}"}, "B"),
    "empty HTTPS_PROXY counts as unset": ({"HTTPS_PROXY": "", "https_proxy": "{B}"}, "B"),
    "proxy without a scheme": ({"HTTPS_PROXY": "127.0.0.1:{B_port}"}, "B"),
    "ALL_PROXY not read": ({"HTTPS_PROXY": "{A}", "ALL_PROXY": "{B}", "all_proxy": "{B}"}, "A"),
    "ALL_PROXY alone: direct": ({"HTTPS_PROXY": None, "ALL_PROXY": "{A}", "all_proxy": "{A}"},
                                None),
    "HTTP_PROXY is not for https": ({"HTTPS_PROXY": None, "HTTP_PROXY": "{A}",
                                     "http_proxy": "{A}"}, None),
    "NO_PROXY=*": ({"NO_PROXY": "*"}, None),
    "no_proxy=*": ({"no_proxy": "*"}, None),
    "NO_PROXY wins over no_proxy": ({"NO_PROXY": "other.example", "no_proxy": "*"}, "A"),
    "empty NO_PROXY counts as unset": ({"NO_PROXY": "", "no_proxy": "*"}, None),
    "NO_PROXY domain covers its hosts": ({"NO_PROXY": "microsoftonline.com"}, None),
    "NO_PROXY .domain": ({"NO_PROXY": ".microsoftonline.com"}, None),
    "NO_PROXY list, blanks and case": ({"NO_PROXY": "example.org, LOGIN.MicrosoftOnline.com "},
                                       None),
    "NO_PROXY host with our port": ({"NO_PROXY": f"{IDENTITY_HOST}:443"}, None),
    "NO_PROXY host with another port": ({"NO_PROXY": f"{IDENTITY_HOST}:8443"}, "A"),
    "NO_PROXY suffix that is no domain": ({"NO_PROXY": "crosoftonline.com"}, "A"),
}


@pytest.mark.parametrize("env, chosen", PROXY_CHOICES.values(), ids=PROXY_CHOICES)
def test_proxy_choice(proxies, run_binary, env, chosen):
    instances, bundle = proxies
    names = {"A": instances["A"].proxy_url, "B": instances["B"].proxy_url,
             "A_port": instances["A"].proxy_port, "B_port": instances["B"].proxy_port}
    env = {"HTTPS_PROXY": "{A}", **env}  # the runner's default, spelled out
    env = {name: value if value is None else value.format(**names) for name, value in env.items()}
    env["SSL_CERT_FILE"] = bundle
    # Going direct is only ever tried where nothing but loopback exists.
    result = run_binary(env, unshare_net=chosen is None, timeout=20).check_exit(1)
    for instance in instances.values():
        instance.wait_idle()
    seen = {name: [r.route for r in instance.requests()] for name, instance in instances.items()}
    if chosen is None:
        result.check_stdout(device_error(LOOKUP_FAILED))
        result.check(seen == {"A": [], "B": []}, f"no proxy saw anything: {seen}")
    else:
        result.check_stdout(device_step("403 Forbidden"))
        other = "B" if chosen == "A" else "A"
        result.check(seen == {chosen: [DEVICE_CODE], other: []}, f"requests by proxy: {seen}")


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_loopback_never_goes_through_the_proxy(standins, run_binary, monkeypatch, host):
    monkeypatch.setattr(standins, "direct_host", host)  # the certificate's name without SNI
    target = f"https://{host}:{standins.direct_port}/loopback"
    standins.script(DEVICE_CODE, Answer.redirect(307, target))
    standins.script((host, "/loopback"), STOP)
    result = run_binary().check_exit(1).check_stdout(device_step("403 Forbidden"))
    first, second = result.requests
    result.check(second.route == (host, "/loopback") and second.body == first.body, "followed")
    vias = [(c.via, c.host) for c in result.connections]
    result.check(vias == [("proxy", IDENTITY_HOST), ("direct", host)], f"connections {vias}")


# Proxy addresses ---------------------------------------------------------------

# (HTTPS_PROXY, the cause in the error text). An address with credentials
# carries the password "s3cret", which no output may show.
MALFORMED_PROXIES = {
    "trailing CR": ("http://alice:s3cret@127.0.0.1:3128\r",
                    'proxy address "http://127.0.0.1:3128\\r": Port number was not a decimal '
                    'number between 0 and 65535'),
    "trailing blank": ("http://alice:s3cret@127.0.0.1:3128 ",
                       'proxy address "http://127.0.0.1:3128 ": Port number was not a decimal '
                       'number between 0 and 65535'),
    "port out of range": ("http://alice:s3cret@127.0.0.1:65536",
                          'proxy address "http://127.0.0.1:65536": Port number was not a decimal '
                          'number between 0 and 65535'),
    "scheme typo": ("htp://127.0.0.1:3128",
                    'proxy address "htp://127.0.0.1:3128": unsupported proxy scheme'),
    # "alice://s3cret@" may as well be the user alice with the password "//s3cret".
    "scheme typo, credentials": ("htp://alice:s3cret@127.0.0.1:3128",
                                 'proxy address "127.0.0.1:3128": unsupported proxy scheme'),
    "unencoded blank": ("http://alice:s3 cret@127.0.0.1:3128",
                        'proxy address "http://127.0.0.1:3128": Bad password'),
    "escape sequence, no scheme": ("alice:s3cret@127.0.0.1\x1b[2J",
                                   'proxy address "127.0.0.1\\x1b[2J": Bad hostname'),
}


@pytest.mark.parametrize("proxy, cause", MALFORMED_PROXIES.values(), ids=MALFORMED_PROXIES)
def test_malformed_proxy_address_is_worded_without_its_credentials(run_binary, protocol, proxy,
                                                                   cause):
    result = run_binary({"HTTPS_PROXY": proxy}, unshare_net=True).check_exit(1)
    result.check_stdout(device_error(cause))


# (HTTPS_PROXY, the port the connection is tried on). Where nothing but a
# loopback that is down exists, the error names the port.
PROXY_PORTS = {
    "http:// without a port": ("http://127.0.0.2", 80),
    "https:// without a port": ("https://127.0.0.2", 443),
    "no scheme, no port": ("127.0.0.2", 80),
    "no scheme, credentials, no port": ("alice:s3cret@127.0.0.2", 80),
}


@pytest.mark.parametrize("proxy, port", PROXY_PORTS.values(), ids=PROXY_PORTS)
def test_proxy_without_a_port_uses_the_schemes(run_binary, protocol, proxy, port):
    result = run_binary({"HTTPS_PROXY": proxy}, unshare_net=True).check_exit(1)
    # libcurl's timing is blanked: a slow (sanitizer) build takes a few ms.
    expected = device_error(
        f"Failed to connect to 127.0.0.2 port {port} after N ms: Couldn't connect to server")
    result.check(re.sub(rb"after \d+ ms", b"after N ms", result.stdout) == expected,
                 f"expected {expected!r}")


def test_link_local_proxy_keeps_its_zone_id(standins, run_binary, protocol):
    # Without its zone id, fe80::1 names no interface and cannot be reached.
    with LinkLocalProxy(standins) as proxy:
        result = run_binary({"HTTPS_PROXY": proxy.url, **proxy.env}, program=proxy.program,
                            unshare_net=True)
    result.check_exit(0).check_stdout(HAPPY)
    tunnels = [c for c in result.connections if c.via == "proxy"]
    result.check(len(tunnels) == 4, f"four tunnels through the link-local proxy: {len(tunnels)}")


PROXY_USER = "kr user"
PROXY_PASSWORD = "p@ss:w/rd-SECRET"  # every piece of it needs encoding in an address
PROXY_ADVICE = device_step("the proxy requires authentication; put the user name and password "
                           "in the proxy address: http://user:password@host:port")
PROXY_REFUSED = device_error("CONNECT tunnel failed, response 407") + PROXY_ADVICE


def check_proxy_password_unseen(result):
    result.check(PROXY_PASSWORD.encode() not in result.stdout and b"SECRET" not in result.stdout,
                 "the proxy password was printed")


# The slashes libcurl reads after a proxy's scheme: one to three, in any case.
PROXY_SPELLINGS = {"http://": "http://", "http:/": "http:/", "HTTP:///": "HTTP:///"}


@pytest.mark.parametrize("scheme", PROXY_SPELLINGS.values(), ids=PROXY_SPELLINGS)
def test_credentials_in_the_proxy_address_reach_the_proxy(standins, run_binary, protocol,
                                                          scheme):
    standins.require_proxy_credentials(PROXY_USER, PROXY_PASSWORD)
    address = standins.proxy_url_with(PROXY_USER, PROXY_PASSWORD).replace("http://", scheme, 1)
    result = run_binary({"HTTPS_PROXY": address})
    result.check_exit(0).check_stdout(HAPPY)
    tunnels = [c for c in result.connections if c.via == "proxy"]
    result.check(len(tunnels) == 4 and all(c.tls for c in tunnels), "four tunnels opened")


# (user name and password as escaped in the address, where the control character is)
PROXY_CONTROLS = {
    "tab": ("kr%20user", "pa%09ss-SECRET", "password"),
    "line feed": ("kr%20user", "pa%0Ass-SECRET", "password"),
    "NUL": ("kr%20user", "pa%00ss-SECRET", "password"),
    "DEL": ("kr%20user", "pa%7Fss-SECRET", "password"),
    "in the user name": ("kr%0Duser", "pass-SECRET", "user name"),
}


@pytest.mark.parametrize("user, password, where", PROXY_CONTROLS.values(), ids=PROXY_CONTROLS)
def test_proxy_credentials_with_a_control_character_are_refused(standins, run_binary, user,
                                                                password, where):
    # Basic credentials hold none: refused before anything reaches the proxy.
    standins.require_proxy_credentials(PROXY_USER, PROXY_PASSWORD)
    address = f"127.0.0.1:{standins.proxy_port}"
    result = run_binary({"HTTPS_PROXY": f"http://{user}:{password}@{address}"}).check_exit(1)
    result.check_stdout(device_error(
        f'proxy address "http://{address}": control character in the {where}'))
    check_proxy_password_unseen(result)
    standins.wait_idle()
    result.check(result.connections == [], "the proxy saw a connection")


# (the address's credentials: None for none)
PROXY_AUTH_REFUSED = {
    "no credentials": None,
    "wrong password": (PROXY_USER, "wrong-SECRET"),
}


@pytest.mark.parametrize("credentials", PROXY_AUTH_REFUSED.values(), ids=PROXY_AUTH_REFUSED)
def test_proxy_wanting_credentials_says_where_they_go(standins, run_binary, protocol,
                                                     credentials):
    standins.require_proxy_credentials(PROXY_USER, PROXY_PASSWORD)
    proxy = standins.proxy_url if credentials is None else standins.proxy_url_with(*credentials)
    result = run_binary({"HTTPS_PROXY": proxy}).check_exit(1).check_stdout(PROXY_REFUSED)
    check_proxy_password_unseen(result)
    result.check(result.requests == [], "nothing passed the proxy")


# Trust roots -------------------------------------------------------------------

@pytest.fixture
def trust_files(standins, tmp_path):
    """Paths for the trust-root cases: a hashed directory with our CA, another CA.

    The other CA has a subject of its own: OpenSSL looks no further than a
    loaded file once a CA of the issuer's name is there.
    """
    hashed = tmp_path / "hashed"
    hashed.mkdir()
    subject_hash = subprocess.run(
        ["openssl", "x509", "-hash", "-noout", "-in", standins.ca_file],
        check=True, capture_output=True, text=True).stdout.strip()
    (hashed / f"{subject_hash}.0").write_bytes(standins.certs.ca_pem)
    other = tmp_path / "other.pem"
    other.write_bytes(standins.certs.untrusted_ca_pem)
    both = tmp_path / "other-then-ours.pem"
    both.write_bytes(standins.certs.untrusted_ca_pem + standins.certs.ca_pem)
    empty = tmp_path / "empty.pem"
    empty.write_bytes(b"")
    return {"ours": standins.ca_file, "dir": str(hashed), "other": str(other), "both": str(both),
            "empty": str(empty)}


# (SSL_CERT_FILE, SSL_CERT_DIR, cause or None when the answer comes); None unsets.
TRUST_ROOTS = {
    "our CA file": ("{ours}", None, None),
    "system roots only": (None, None, UNTRUSTED),
    "a file of another CA": ("{other}", None, UNTRUSTED),
    "a bundle with ours second": ("{both}", None, None),
    # A file that cannot be read is skipped: the system roots, or the directories.
    "a missing file": ("/nonexistent/ca.pem", None, UNTRUSTED),
    "a missing file and our directory": ("/nonexistent/ca.pem", "{dir}", None),
    "a directory named as the file, and our directory": ("{dir}", "{dir}", None),
    "a missing file and no directory": (
        "/nonexistent/ca.pem", "/nonexistent",
        'no trust roots can be loaded: neither SSL_CERT_FILE "/nonexistent/ca.pem" nor '
        'SSL_CERT_DIR "/nonexistent" can be read'),
    # So is one that holds no certificate.
    "/dev/null and our directory": ("/dev/null", "{dir}", None),
    "an empty file and our directory": ("{empty}", "{dir}", None),
    "/dev/null alone": ("/dev/null", None, UNTRUSTED),
    "an empty file and no directory": (
        "{empty}", "/nonexistent",
        'no trust roots can be loaded: SSL_CERT_FILE "{empty}" holds no certificate and '
        'SSL_CERT_DIR "/nonexistent" cannot be read'),
    "a hashed directory": (None, "{dir}", None),
    "directories separated by colons": (None, "/nonexistent:{dir}", None),
    "a directory without ours": (None, "/nonexistent", UNTRUSTED),
    "another CA's file and our directory": ("{other}", "{dir}", None),
}


@pytest.mark.parametrize("cert_file, cert_dir, cause", TRUST_ROOTS.values(), ids=TRUST_ROOTS)
def test_trust_roots(standins, run_binary, trust_files, cert_file, cert_dir, cause):
    standins.script(DEVICE_CODE, STOP)
    env = {"SSL_CERT_FILE": cert_file and cert_file.format(**trust_files),
           "SSL_CERT_DIR": cert_dir and cert_dir.format(**trust_files)}
    result = run_binary(env).check_exit(1)
    result.check_stdout(device_step("403 Forbidden") if cause is None
                        else device_error(cause.format(**trust_files)))


# Redirects ---------------------------------------------------------------------

def test_exchange_after_a_get_hop_is_a_plain_post_again(standins, run_binary, protocol):
    standins.script(DEVICE_CODE, Answer.redirect(303, "?moved"), DEFAULT)
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    methods = [(r.method, r.path) for r in result.requests_to(DEVICE_CODE)]
    result.check(methods == [("POST", DEVICE_CODE[1]), ("GET", DEVICE_CODE[1] + "?moved")],
                 f"the device code answered after a GET hop: {methods}")
    # Neither the GET nor the Referer outlives its exchange.
    [poll] = result.requests_to(TOKEN)
    check_request_head(result, poll, protocol, user_agent_of(result))
    result.check(dict(poll.form())["device_code"], "the poll carries its body")


# (status, method of the next hop, whether it carries the body)
REDIRECT_KINDS = [(301, "GET", False), (302, "GET", False), (303, "GET", False),
                  (307, "POST", True), (308, "POST", True)]


@pytest.mark.parametrize("status, method, with_body", REDIRECT_KINDS,
                         ids=[str(k[0]) for k in REDIRECT_KINDS])
def test_redirect_kinds(standins, run_binary, protocol, status, method, with_body):
    standins.script(DEVICE_CODE, Answer.redirect(status, LANDING_URL, body=b"moved"))
    standins.script(LANDING, STOP)
    result = run_binary().check_exit(1).check_stdout(stop_line(protocol))
    first, hop = result.requests
    result.check((hop.route, hop.method) == (LANDING, method), "the hop's target and method")
    result.check(hop.body == (first.body if with_body else b""), "the hop's body")
    # The first request's headers, Referer added; no Content-Length without a body.
    check_request_head(result, hop, protocol, user_agent_of(result),
                       [("Content-Type", FORM), ("Referer", DEVICE_CODE_URL)], method=method)


# (answer to the device-code request, status text over HTTP/1.1, over HTTP/2)
HANDED_BACK = {
    "300": (Answer.redirect(300, LANDING_URL, reason="Pick"), "300 Pick", "300 Multiple Choices"),
    "304": (Answer.redirect(304, LANDING_URL, reason="Same"), "304 Same", "304 Not Modified"),
    "305": (Answer.redirect(305, LANDING_URL, reason="Via"), "305 Via", "305 Use Proxy"),
    "306": (Answer.redirect(306, LANDING_URL, reason="Unused"), "306 Unused", "306"),
    "399": (Answer.redirect(399, LANDING_URL, reason="Odd"), "399 Odd", "399"),
    "302 without Location": (Answer(status=302, reason="Nowhere"), "302 Nowhere", "302 Found"),
    "301 with empty Location": (Answer(status=301, reason="Blank", headers=[("Location", "")]),
                                "301 Blank", "301 Moved Permanently"),
}


@pytest.mark.parametrize("answer, h1_text, h2_text", HANDED_BACK.values(), ids=HANDED_BACK)
def test_other_3xx_answers_are_handed_back(standins, run_binary, protocol, answer, h1_text,
                                           h2_text):
    standins.script(DEVICE_CODE, answer)
    result = run_binary().check_exit(1)
    result.check_stdout(device_step(by_protocol(protocol, h1_text, h2_text)))
    result.check([r.route for r in result.requests] == [DEVICE_CODE], "not followed")


def test_redirect_chain_resolves_locations_and_names_each_referer(standins, run_binary,
                                                                 protocol):
    login_host = f"https://{IDENTITY_HOST}"
    standins.script(DEVICE_CODE, Answer.redirect(308, "/r/1?x=1#part"))
    standins.script((IDENTITY_HOST, "/r/1"), Answer.redirect(302, f"//{XSTS_HOST}/r/2"))
    standins.script((XSTS_HOST, "/r/2"), Answer.redirect(307, "3"))
    standins.script((XSTS_HOST, "/r/3"), STOP)
    result = run_binary().check_exit(1).check_stdout(stop_line(protocol))
    body = result.requests[0].body
    hops = [(r.method, r.host, r.path, r.body, r.header("referer")) for r in result.requests]
    result.check(hops == [
        ("POST", IDENTITY_HOST, DEVICE_CODE[1], body, None),
        ("POST", IDENTITY_HOST, "/r/1?x=1", body, DEVICE_CODE_URL),
        ("GET", XSTS_HOST, "/r/2", b"", f"{login_host}/r/1?x=1"),  # no fragment in a Referer
        ("GET", XSTS_HOST, "/r/3", b"", f"https://{XSTS_HOST}/r/2"),  # a GET stays a GET
    ], f"hops {hops}")


def hop_chain(status, route, absolute=False):
    """Redirects from `route` to itself with the next hop number in the query."""
    target = url(route) if absolute else route[1]

    def answer(request):
        hop = int(request.path.partition("?hop=")[2] or 0) + 1
        return Answer.redirect(status, f"{target}?hop={hop}")
    return answer


def limit_lines(prefix, last, status_text, after=b""):
    """What a later exchange prints at the limit: the error, then the status of
    the tenth answer, which is handed back."""
    return (SIGNED_IN + error_line(prefix, last, TOO_MANY_REDIRECTS)
            + message_line(prefix, status_text) + after)


# The tenth answer's body is not handed back: its token must go nowhere.
LEAKED = Answer.redirect(308, f"https://{USER_AUTH_HOST}/again", reason="Go Again",
                         body=json.dumps({"Token": "leaked"}), headers=[("Content-Type", JSON)])

# (route, its answers, exit status, stdout given the protocol, method of the hops)
REDIRECT_LIMITS = {
    "device code: nine are followed": (
        DEVICE_CODE, [hop_chain(302, DEVICE_CODE)] * 9 + [STOP], 1, stop_line, "GET"),
    # The error names the Location as sent; the device code prints only this line.
    "device code: the tenth is not": (
        DEVICE_CODE, [hop_chain(302, DEVICE_CODE)] * 10 + [STOP], 1,
        lambda protocol: device_error(TOO_MANY_REDIRECTS, f"{DEVICE_CODE[1]}?hop=10"), "GET"),
    "user authentication: error, the tenth's status, nothing decoded from it": (
        USER_AUTH, [Answer.redirect(308, USER_AUTH[1], reason="Go Again")] * 9 + [LEAKED], 0,
        lambda protocol: limit_lines(
            XBOX_ERROR, f"https://{USER_AUTH_HOST}/again",
            by_protocol(protocol, "308 Go Again", "308 Permanent Redirect"), login_line()),
        "POST"),
    "user authentication: 307 to an absolute address": (
        USER_AUTH, [hop_chain(307, USER_AUTH, absolute=True)], 0,
        lambda protocol: limit_lines(XBOX_ERROR, f"{url(USER_AUTH)}?hop=10",
                                     "307 Temporary Redirect", login_line()), "POST"),
    "login: no sign-in, the empty body printed": (
        LOGIN, [hop_chain(302, LOGIN, absolute=True)], 1,
        lambda protocol: limit_lines(KR_AUTH_ERROR, f"{url(LOGIN)}?hop=10", "302 Found",
                                     login_line(b"")), "GET"),
}


@pytest.mark.parametrize("route, answers, exit_code, stdout, method", REDIRECT_LIMITS.values(),
                         ids=REDIRECT_LIMITS)
def test_redirect_limit(standins, run_binary, protocol, route, answers, exit_code, stdout,
                        method):
    standins.script(route, *answers)
    result = run_binary().check_exit(exit_code).check_stdout(stdout(protocol))
    hops = result.requests_to(route)
    first = hops[0]
    result.check(len(hops) == 10, f"ten requests, the tenth answer not followed: {len(hops)}")
    result.check(first.body == dict(EXCHANGES)[route], "the exchange's own body")
    result.check([(r.method, r.body) for r in hops[1:]]
                 == [(method, first.body if method == "POST" else b"")] * 9,
                 f"nine hops as {method}: {[(r.method, r.path) for r in hops]}")
    referers = [r.header("referer") for r in hops]
    result.check(referers == [None] + [f"https://{r.host}{r.path}" for r in hops[:-1]],
                 f"each hop names the one before: {referers}")
    result.check(len({r.connection for r in hops}) == 1, "all on one connection")
    if route == USER_AUTH:
        xbox, kr = result.requests_to(XSTS)
        result.check((xbox.body, kr.body) == (xsts_body(XBOX_RELYING_PARTY, b""),
                                              xsts_body(KR_RELYING_PARTY, b"")),
                     "the handed-back answer gave no user token")


# Both output modes: the text lines, and --json's events read back as the lines they stand for.
MODES = ["text", "json"]


def run_in(mode, run_binary):
    """A run in `mode` and its output as the default mode's lines."""
    result = run_binary(args=("--json",) if mode == "json" else ())
    return result, as_default_mode(events(result)) if mode == "json" else result.stdout


LOCATION_PASSWORD = "SECRET-pw"

# (Location of the device-code redirect, cause, address in the error)
REDIRECTS_REFUSED = {
    "to http": ("http://xsts.auth.xboxlive.com/landing", NOT_HTTPS,
                "http://xsts.auth.xboxlive.com/landing"),
    "to HTTP in capitals": ("HTTP://xsts.auth.xboxlive.com/landing", NOT_HTTPS,
                            "HTTP://xsts.auth.xboxlive.com/landing"),
    "to another scheme": ("ftp://xsts.auth.xboxlive.com/landing", NOT_HTTPS,
                          "ftp://xsts.auth.xboxlive.com/landing"),
    # libcurl would send the password as an Authorization header of its own.
    "to an address with user information": (
        "https://kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing",
        USER_INFO_REFUSED, LANDING_URL),
    # Every spelling libcurl reads user information in, named without it.
    "user information after one slash": (
        "https:/kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing", USER_INFO_REFUSED, LANDING_URL),
    "user information after three slashes": (
        "https:///kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing", USER_INFO_REFUSED,
        LANDING_URL),
    "user information, scheme-relative": (
        "//kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing", USER_INFO_REFUSED, LANDING_URL),
    "user information, capitals": (
        "HTTPS://kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing", USER_INFO_REFUSED,
        LANDING_URL),
    "user information to http": (
        "http:/kr-user:SECRET-pw@xsts.auth.xboxlive.com/landing", NOT_HTTPS,
        "http://xsts.auth.xboxlive.com/landing"),
    "to an address with user information that does not parse": (
        "https://kr-user:SECRET-pw@[bad/x", USER_INFO_REFUSED, "https://[bad/x"),
    "to an address that does not parse": (
        "https://[bad/x", 'failed to parse Location header "https://[bad/x": Bad IPv6 address',
        DEVICE_CODE_URL),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("location, cause, address", REDIRECTS_REFUSED.values(),
                         ids=REDIRECTS_REFUSED)
def test_redirect_not_followed_ends_the_exchange(standins, run_binary, protocol, location, cause,
                                                 address, mode):
    standins.script(DEVICE_CODE, Answer.redirect(307, location))
    result, lines = run_in(mode, run_binary)
    result.check_exit(1)
    result.check(lines == device_error(cause, address), f"printed {lines!r}")
    result.check(LOCATION_PASSWORD.encode() not in result.stdout, "the password was shown")
    result.check([r.route for r in result.requests] == [DEVICE_CODE], "nothing followed")
    result.check(result.tcp_connections == 1, "no connection to the refused address")


def test_redirect_to_http_in_user_authentication_hands_nothing_back(standins, run_binary,
                                                                   protocol):
    plain = f"http://{USER_AUTH_HOST}/plain"
    standins.script(USER_AUTH, Answer.redirect(307, plain))
    result = run_binary().check_exit(1)
    # No status line after the error: there is no answer to go on with.
    result.check_stdout(SIGNED_IN + error_line(XBOX_ERROR, plain, NOT_HTTPS))
    result.check(result.requests_to(XSTS) == [], "the stage stops")


# (Location of the tenth redirect, as quoted in the error text, protocols that can carry it)
QUOTED_ADDRESSES = {
    "quote and backslash": ('https://x.example/a"b\\c', 'https://x.example/a\\"b\\\\c',
                            ("h2", "http/1.1")),
    "printable UTF-8 kept": ("https://x.example/\u00e9t\u00e9", "https://x.example/\u00e9t\u00e9",
                             ("h2", "http/1.1")),
    "controls, a stray byte, invisible": (b"https://x.example/\x01\x7f\xff\t\xe2\x80\x8bz",
                                          "https://x.example/\\x01\\x7f\\xff\\t\\u200bz",
                                          ("http/1.1",)),
    # User information is left out, in any spelling.
    "user information, scheme-relative": ("//kr-user:SECRET-pw@x.example/a", "https://x.example/a",
                                          ("h2", "http/1.1")),
    "user information after one slash": ("https:/kr-user:SECRET-pw@x.example/a",
                                         "https://x.example/a", ("h2", "http/1.1")),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("protocol, location, quoted", per_protocol(QUOTED_ADDRESSES))
def test_error_address_is_quoted_and_escaped(standins, run_binary, protocol, location, quoted,
                                             mode):
    standins.script(DEVICE_CODE, *[Answer.redirect(307, DEVICE_CODE[1])] * 9,
                    Answer.redirect(307, location))
    result, lines = run_in(mode, run_binary)
    result.check_exit(1)
    result.check(lines == device_error(TOO_MANY_REDIRECTS, quoted), f"printed {lines!r}")
    result.check(LOCATION_PASSWORD.encode() not in result.stdout, "the password was shown")


# Bodies ------------------------------------------------------------------------

TEXT = b"".join(b"line %d of the answer\n" % i for i in range(40))
DEFLATED = zlib.compress(TEXT)
BROTLI_ABC = b"\x0b\x01\x80abc\x03"

# (login answer, the body the login line must show, why it is incomplete or
# None when it is whole)
LOGIN_BODIES = {
    "gzip inflated": (Answer(body=TEXT, gzip="ok"), TEXT, None),
    "br handed over undecoded": (Answer(body=BROTLI_ABC, headers=[("Content-Encoding", "br")]),
                                 BROTLI_ABC, None),
    "deflate handed over undecoded": (
        Answer(body=DEFLATED, headers=[("Content-Encoding", "deflate")]), DEFLATED, None),
    "unknown coding handed over": (
        Answer(body=b"\x00kr\xff", headers=[("Content-Encoding", "x-kr-pack")]), b"\x00kr\xff",
        None),
    # What inflated is shown; a broken stream is no whole answer.
    "corrupt gzip keeps the inflated prefix": (Answer(body=TEXT, gzip="corrupt"),
                                               TEXT[:len(TEXT) // 2], GZIP_CORRUPT),
    "truncated gzip keeps the inflated prefix": (Answer(body=TEXT, gzip="truncated",
                                                        gzip_split=100), TEXT[:100],
                                                 GZIP_ENDED_EARLY),
    "two gzip members inflated": (
        Answer(body=gzip.compress(TEXT[:200]) + gzip.compress(TEXT[200:]),
               headers=[("Content-Encoding", "gzip")]), TEXT, None),
}


@pytest.mark.parametrize("answer, shown, incomplete", LOGIN_BODIES.values(), ids=LOGIN_BODIES)
def test_login_body_content_coding(standins, run_binary, protocol, answer, shown, incomplete):
    standins.script(LOGIN, answer)
    result = run_binary().check_exit(0 if incomplete is None else 1)
    why = b"" if incomplete is None else incomplete_line(incomplete)
    result.check_stdout(SIGNED_IN + why + login_line(shown))


def test_every_answer_gzipped(standins, run_binary, protocol):
    for route, service in DEFAULTS.items():
        standins.script(route, lambda request, service=service: service(request).but(gzip="ok"))
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    xsts_tokens = [r.json()["Properties"]["UserTokens"] for r in result.requests_to(XSTS)]
    result.check(xsts_tokens == [[USER_TOKEN]] * 2, "user token from an inflated answer")
    [login] = result.requests_to(LOGIN)
    result.check(login.json()["identityToken"] == identity_token(), "claims from inflated XSTS")


def test_connection_reused_after_a_corrupt_gzip_body(standins, run_binary, protocol):
    # All of the JSON inflates before the stream breaks: the answer is whole,
    # and the rest of the body is read off so the connection can go on.
    answer = device_code_answer()
    standins.script(DEVICE_CODE, answer.but(gzip="corrupt", gzip_split=len(answer.body)))
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    [code], [poll] = result.requests_to(DEVICE_CODE), result.requests_to(TOKEN)
    result.check(code.connection == poll.connection, "the poll reused the connection")


CUT_BODY = bytes(range(48, 58)) * 10
# 452 bytes, of which a length misread as 60 would keep the first 60.
LONG_BODY = b"".join(b"[%03d]" % i for i in range(90)) + b"[]"


def with_length(*values):
    return Answer(body=LONG_BODY, headers=[("Content-Length", value) for value in values])


# (login answer, the bytes received, why they are incomplete (None: whole; a
# dict: by protocol), protocols it applies to): a cut body is printed as far as
# it came, after a line that says why, and it is no sign-in.
CUT_BODIES = {
    "reset": (Answer(body=CUT_BODY, cut_after=25, cut="reset"), CUT_BODY[:25], RESET,
              ("h2", "http/1.1")),
    "closed": (Answer(body=CUT_BODY, cut_after=25, cut="close"), CUT_BODY[:25],
               {"h2": H2_CUT, "http/1.1": bytes_missing(75)}, ("h2", "http/1.1")),
    "bare FIN": (Answer(body=CUT_BODY, cut_after=25, cut="eof"), CUT_BODY[:25],
                 {"h2": H2_CUT, "http/1.1": bytes_missing(75)}, ("h2", "http/1.1")),
    "stream reset": (Answer(body=CUT_BODY, cut_after=25, cut="rst_stream"), CUT_BODY[:25],
                     H2_STREAM_RESET, ("h2",)),
    "before the first body byte": (Answer(body=CUT_BODY, cut_after=0, cut="close"), b"",
                                   {"h2": H2_CUT, "http/1.1": bytes_missing(100)},
                                   ("h2", "http/1.1")),
    # 25 bytes of chunked coding: a 10-byte chunk and 7 bytes of the next.
    "inside a chunk": (Answer(body=CUT_BODY, framing="chunked", chunk_size=10, cut_after=25,
                              cut="close"), CUT_BODY[:17], CHUNKS_CUT, ("http/1.1",)),
    "broken chunking": (Answer(raw=b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   b"5\r\nhello\r\nzz\r\nmore\r\n"), b"hello",
                        "Illegal or missing hexadecimal sequence in chunked-encoding",
                        ("http/1.1",)),
    # Fewer bytes than the head announced, the stream ended cleanly: HTTP/2
    # resets it and the body is lost.
    "shorter than its length": (
        Answer(body=CUT_BODY, headers=[("Content-Length", str(len(CUT_BODY) + 10))]), b"",
        H2_SHORT, ("h2",)),
    # Not a cut: a body without length ends with the connection, whole, when
    # TLS close_notify ends it. A bare FIN is a truncation (RFC 8446, 6.1).
    "close-delimited, whole": (Answer(body=CUT_BODY, framing="close"), CUT_BODY, None,
                               ("http/1.1",)),
    "close-delimited, all of it then a bare FIN": (
        Answer(body=CUT_BODY, framing="close", close_after="eof"), CUT_BODY, NO_CLOSE_NOTIFY,
        ("http/1.1",)),
    "close-delimited, cut by a bare FIN": (
        Answer(body=LONG_BODY, framing="close", cut_after=60, cut="eof"), LONG_BODY[:60],
        NO_CLOSE_NOTIFY, ("http/1.1",)),
    # A Content-Length that is not one length (RFC 9112, 6.3): libcurl reads
    # 60 of it, and the answer cannot be told whole.
    "Content-Length 60x": (with_length("60x"), LONG_BODY[:60], INVALID_LENGTH, ("http/1.1",)),
    "Content-Length +60": (with_length("+60"), LONG_BODY[:60], INVALID_LENGTH, ("http/1.1",)),
    "Content-Length 60, 452": (with_length("60, 452"), LONG_BODY[:60], INVALID_LENGTH,
                               ("http/1.1",)),
    "Content-Length 452 then 60": (with_length("452", "60"), LONG_BODY[:60], INVALID_LENGTH,
                                   ("http/1.1",)),
    "Content-Length 60 then 452": (with_length("60", "452"), LONG_BODY, INVALID_LENGTH,
                                   ("http/1.1",)),
}


@pytest.mark.parametrize("protocol, answer, received, incomplete", per_protocol(CUT_BODIES))
def test_body_cut_midway_prints_what_arrived(standins, run_binary, protocol, answer, received,
                                             incomplete):
    standins.script(LOGIN, answer)
    result = run_binary().check_exit(0 if incomplete is None else 1)
    if isinstance(incomplete, dict):
        incomplete = incomplete[protocol]
    why = b"" if incomplete is None else incomplete_line(incomplete)
    check_normalised(result, SIGNED_IN + why + login_line(received))


# Connections -------------------------------------------------------------------

def test_reused_http1_connection_closed_unanswered_is_not_sent_again(standins, run_binary):
    # The stand-in reads the poll and closes: it may have acted on it, so the
    # poll has no answer (libcurl would send it again at once), and the next
    # one comes after backing off, on a new connection.
    standins.use_protocol("http/1.1")
    standins.script(TOKEN, pending_answer(), Answer(fault="eof"), then=DEFAULT)
    result = run_binary().check_exit(0).check_stdout(
        INSTRUCTIONS + error_line(POLL_ERROR, TOKEN, "Empty reply from server") + AUTHENTICATED
        + LOGIN_LINE)
    first, cut, again = result.requests_to(TOKEN)
    result.check(cut.connection == first.connection != again.connection, "a fresh connection")
    result.check(again.time - cut.time > 1.9, "sent again at once")


# The options the client's safety rests on, by libcurl's numbers: a libcurl
# that refuses one (here curl_easy_setopt under tests/tools/setopt_refusal.cpp)
# ends the run before anything is sent, with a line that names it.
REFUSED_OPTIONS = {
    "CURLOPT_PROTOCOLS_STR": 10318,
    "CURLOPT_SSL_VERIFYPEER": 64,
    "CURLOPT_SSL_VERIFYHOST": 81,
    "CURLOPT_PREREQFUNCTION": 20312,
    "CURLOPT_SSL_CTX_FUNCTION": 20108,
    "CURLOPT_OPENSOCKETFUNCTION": 20163,
    "CURLOPT_CLOSESOCKETFUNCTION": 20208,
}
SETOPT_REFUSAL = REPO / "build" / "tests" / "tools" / "kr_setopt_refusal.so"


@pytest.mark.parametrize("name", list(REFUSED_OPTIONS))
def test_an_option_libcurl_refuses_stops_the_run_before_any_exchange(standins, run_binary, name):
    if program_kind() == "emulated":
        pytest.skip("the refusing module is built for this machine, not the emulated program's")
    preload = " ".join(p for p in (str(SETOPT_REFUSAL), faked_clock().get("LD_PRELOAD")) if p)
    result = run_binary({"LD_PRELOAD": preload, "KR_REFUSED_OPTION": str(REFUSED_OPTIONS[name])})
    result.check_exit(1).check_stdout(
        device_error(f"libcurl refused {name}: An unknown option was passed in to libcurl"))
    result.check(not result.connections and not result.requests, "something was sent")
    result.check(result.stderr == b"", "the tool wrote to standard error")


def test_cookies_set_are_never_sent_back(standins, run_binary, protocol):
    def with_cookie(service, name):
        def answer(request):
            given = service(request) if callable(service) else service
            return given.but(headers=given.headers + [
                ("Set-Cookie", f"{name}=1; Path=/; Max-Age=3600"),
                ("Set-Cookie", f"{name}-wide=2; Domain={request.host}; Path=/")])
        return answer

    standins.script(DEVICE_CODE,
                    with_cookie(Answer.redirect(307, f"{DEVICE_CODE[1]}?again"), "hop"),
                    with_cookie(DEFAULTS[DEVICE_CODE], "code"))
    for route in (TOKEN, USER_AUTH, XSTS, LOGIN):
        standins.script(route, with_cookie(DEFAULTS[route], route[1].strip("/").replace("/", "-")))
    result = run_binary().check_exit(0).check_stdout(HAPPY)
    result.check(len(result.requests) == 7, "every exchange made")
    sent = [r.id for r in result.requests if r.header_values("cookie")]
    result.check(sent == [], f"requests with a Cookie header: {sent}")


# Time limits -------------------------------------------------------------------

@pytest.mark.slow
def test_tls_handshake_limit(standins, run_binary):
    standins.host(IDENTITY_HOST, stall_handshake=True)
    result = run_binary(timeout=30).check_exit(1)
    result.check_stdout(device_error("TLS handshake timeout"))
    printed = result.since_start(result.time_of(b"TLS handshake timeout"))
    result.check(9.5 <= printed <= 13, f"the limit is 10 s; printed after {printed:.2f} s")
    result.check(result.requests == [] and len(result.handshakes) == 1, "one stalled handshake")


@pytest.mark.slow
def test_no_limit_on_waiting_for_the_answer(standins, run_binary):
    # Longer than the handshake limit, on a fresh connection.
    standins.script(DEVICE_CODE, STOP.but(delay=11))
    result = run_binary(timeout=30).check_exit(1).check_stdout(device_step("403 Forbidden"))
    result.check(result.duration >= 11, "the answer was waited for")
