"""Texts the tool did not write itself, as they reach its output: a proxy
address without any piece of its user name or password, and the causes of
client errors without a control character, in both modes.
"""

import re

import pytest

from json_events import as_default_mode, events
from standins import DEVICE_CODE, GAME_HOST, IDENTITY_HOST, LOGIN
from standins.certs import HOSTILE_NAME
from standins.expected import (
    AUTHENTICATED, DEVICE_STEP, HAPPY, INSTRUCTIONS, KR_AUTH_ERROR, KR_AUTH_RESPONSE, error_line,
    message_line, url,
)

DEVICE_CODE_URL = url(DEVICE_CODE)


def run_both_modes(run_binary, env):
    """(text run, --json run, its events, what `jq -r '.[]'` prints of them)."""
    text = run_binary(env)
    as_json = run_binary(env, args=["--json"])
    parsed = events(as_json)
    return text, as_json, parsed, "".join(f"{value}\n" for e in parsed for value in e.values())


# Proxy credentials --------------------------------------------------------------

# Typed unencoded, as a person writes them. Every piece carries a marker:
# "Usr" in the user name, "Pw" in the password.
USER = "Usr7@Usr8"
PASSWORD = "Pw1@Pw2:Pw3/Pw4?Pw5#Pw6%Pw7://Pw8"
MARKERS = (b"Usr", b"Pw")


def connect_failed(port):
    return re.escape(f'{DEVICE_STEP}: Post "{DEVICE_CODE_URL}": Failed to connect to 127.0.0.1 '
                     f'port {port} after ') + r"\d+ ms: Couldn't connect to server\n"


def proxy_refused(shown, why):
    return re.escape(message_line(DEVICE_STEP, f'Post "{DEVICE_CODE_URL}": proxy address '
                                               f'"{shown}": {why}').decode())


BAD_PORT = "Port number was not a decimal number between 0 and 65535"
PROXY_REFUSED = (error_line(DEVICE_STEP, DEVICE_CODE_URL, "CONNECT tunnel failed, response 407")
                 + message_line(DEVICE_STEP, "the proxy requires authentication; put the user "
                                "name and password in the proxy address: "
                                "http://user:password@host:port")).decode()

# (HTTPS_PROXY, exit status, stdout of the text run as a regular expression of
# the ports). {u} and {p} are USER and PASSWORD; {r} a port that refuses
# connections, {x} the stand-ins' proxy, which wants USER and PASSWORD.
PROXY_ADDRESSES = {
    "a query holding '://', no scheme": (
        "Usr7:Pw1@127.0.0.1:{r}/?next=http://x", 1, lambda r, x: connect_failed(r)),
    "'://' in the password, no scheme": (
        "Usr7:Pw1://Pw2@127.0.0.1:{r}", 1, lambda r, x: connect_failed(r)),
    "every awkward character, no scheme": (
        "{u}:{p}@127.0.0.1:{r}", 1, lambda r, x: connect_failed(r)),
    "every awkward character, http://": (
        "http://{u}:{p}@127.0.0.1:{r}", 1, lambda r, x: connect_failed(r)),
    "a password starting with //": (
        "Usr9://Pw1@127.0.0.1:{r}", 1,
        lambda r, x: proxy_refused(f"127.0.0.1:{r}", "unsupported proxy scheme")),
    "an unsupported scheme": (
        "htp://{u}:{p}@127.0.0.1:{r}", 1,
        lambda r, x: proxy_refused(f"127.0.0.1:{r}", "unsupported proxy scheme")),
    "a port out of range": (
        "{u}:{p}@127.0.0.1:99999", 1, lambda r, x: proxy_refused("127.0.0.1:99999", BAD_PORT)),
    "a line end after the port": (
        "{u}:{p}@127.0.0.1:{r}\n", 1, lambda r, x: proxy_refused(f"127.0.0.1:{r}\\n", BAD_PORT)),
    "the wrong password": (
        "{u}:Pw9/Pw9@127.0.0.1:{x}", 1, lambda r, x: re.escape(PROXY_REFUSED)),
    "the right credentials, no scheme": (
        "{u}:{p}@127.0.0.1:{x}", 0, lambda r, x: re.escape(HAPPY.decode())),
    "the right credentials, http://": (
        "http://{u}:{p}@127.0.0.1:{x}", 0, lambda r, x: re.escape(HAPPY.decode())),
}


@pytest.mark.parametrize("proxy, exit_code, stdout", PROXY_ADDRESSES.values(),
                         ids=PROXY_ADDRESSES)
def test_proxy_credentials_are_never_shown(standins, run_binary, protocol, proxy, exit_code,
                                           stdout):
    standins.require_proxy_credentials(USER, PASSWORD)
    ports = {"r": standins.refusing_port, "x": standins.proxy_port}
    env = {"HTTPS_PROXY": proxy.format(u=USER, p=PASSWORD, **ports)}
    text, as_json, parsed, printed = run_both_modes(run_binary, env)
    for result, decoded in ((text, ""), (as_json, printed)):
        shown = result.stdout + result.stderr + decoded.encode()
        found = [m for m in MARKERS if m in shown]
        result.check(not found, f"a piece of the proxy credentials was shown: {found}")
    text.check_exit(exit_code)
    as_json.check_exit(exit_code)
    pattern = stdout(**ports).encode()
    text.check(re.fullmatch(pattern, text.stdout), f"stdout matches {pattern!r}")
    as_json.check(re.fullmatch(pattern, as_default_mode(parsed)), "the events say the same")


# Causes -------------------------------------------------------------------------

# libcurl names the subject of a certificate without a subjectAltName when it
# does not match the host.
def subject_mismatch(host, subject):
    return f"SSL: certificate subject name '{subject}' does not match target host name '{host}'"


# C0 controls but the line feed, DEL, C1 controls (as characters and as lone
# bytes, which surrogateescape shows as U+DC80-U+DC9F).
CONTROLS = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f\udc80-\udc9f]")
BLANKED_NAME = CONTROLS.sub(" ", HOSTILE_NAME.replace("\n", " "))

# (host with the certificate, stdout of the text run)
HOSTILE_CERTIFICATES = {
    "identity platform": (IDENTITY_HOST, error_line(
        DEVICE_STEP, DEVICE_CODE_URL, subject_mismatch(IDENTITY_HOST, BLANKED_NAME))),
    "game services": (GAME_HOST, INSTRUCTIONS + AUTHENTICATED + error_line(
        KR_AUTH_ERROR, LOGIN, subject_mismatch(GAME_HOST, BLANKED_NAME))),
}


@pytest.mark.parametrize("host, stdout", HOSTILE_CERTIFICATES.values(), ids=HOSTILE_CERTIFICATES)
def test_a_certificate_name_steers_no_terminal(standins, run_binary, protocol, host, stdout):
    standins.host(host, cert="hostile_name")
    text, as_json, parsed, printed = run_both_modes(run_binary, None)
    for result, shown in ((text, text.stdout.decode("utf-8", "surrogateescape")),
                          (as_json, printed)):
        result.check_exit(1)
        found = sorted(set(CONTROLS.findall(shown)))
        result.check(not found, f"control characters shown: {found}")
        forged = [line for line in shown.split("\n") if line.startswith(KR_AUTH_RESPONSE)]
        result.check(not forged, f"a line of the server's own: {forged}")
    text.check_stdout(stdout)
    as_json.check(as_default_mode(parsed) == stdout, "the events say the same")
