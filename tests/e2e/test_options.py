"""--help and --version through the real binary.

Each is an option only as the one and only argument: it prints to standard
output and exits 0 without any exchange. Every other argument list signs in
(test_device_auth.py holds the long one); the near misses below do too.
"""

import re

import pytest

from standins import GAME_HOST, IDENTITY_HOST, USER_AUTH_HOST, XSTS_HOST, resend_guard
from standins.expected import CLIENT_ID, HAPPY, RESEND_GUARD_LINES
from standins.runner import REPO, program_path

VERSION = re.search(r"project\(kr-signin VERSION ([0-9.]+)",
                    (REPO / "CMakeLists.txt").read_text()).group(1)

VERSION_LINES = [
    f"kr-signin {VERSION}",
    f"identity host: {IDENTITY_HOST}",
    f"user-authentication host: {USER_AUTH_HOST}",
    f"XSTS host: {XSTS_HOST}",
    f"game host: {GAME_HOST}",
    f"client identifier: {CLIENT_ID} (placeholder: the identity platform refuses it)",
    RESEND_GUARD_LINES[resend_guard()],
]

# What a reader of --help must find there.
HELP_MENTIONS = ["Usage: kr-signin", "--help", "--version", "--json", "--remember", "--forget",
                 "--renew", "--json --renew", "--renew --json", "--status", "--json --status",
                 "--status --json", "KR_SIGNIN_ACCOUNT", "kr-signin/accounts/<name>/session",
                 "\n  3  ", "\n  128+n  ", "no other arguments", "XDG_STATE_HOME",
                 "kr-signin/session", "standard output", "Exit status", "HTTPS_PROXY",
                 "https_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"]


def check_no_exchange(result):
    result.check(not result.connections and not result.handshakes and not result.requests,
                 "the stand-ins saw nothing")
    result.check(result.stderr == b"", "nothing on standard error")


def test_version_prints_the_build_and_makes_no_exchange(standins, run_binary, protocol):
    result = run_binary(args=["--version"]).check_exit(0)
    check_no_exchange(result)
    result.check(result.stdout.decode().split("\n") == VERSION_LINES + [""],
                 "version line, then the build's settings one per line")


def test_help_says_what_it_takes_and_makes_no_exchange(standins, run_binary, protocol):
    result = run_binary(args=["--help"]).check_exit(0)
    check_no_exchange(result)
    text = result.stdout.decode()
    missing = [m for m in HELP_MENTIONS if m not in text]
    result.check(not missing, f"--help names {missing}")
    result.check(text.endswith("\n") and "\r" not in text, "plain lines")


def test_the_version_is_the_user_agents(standins, run_binary, protocol):
    result = run_binary().check_exit(0)
    agents = {r.header("user-agent") for r in result.requests}
    result.check(agents == {f"kr-signin/{VERSION}"}, f"User-Agent {agents}")


@pytest.mark.parametrize("args", [
    ["-h"], ["-V"], ["--HELP"], ["--help="], ["--version "], ["--version", "--version"],
    ["--help", "--version"], [""],
], ids=repr)
def test_near_misses_sign_in(standins, run_binary, protocol, args):
    run_binary(args=args).check_exit(0).check_stdout(HAPPY)


@pytest.mark.traced
@pytest.mark.parametrize("option", ["--help", "--version"])
def test_no_socket_is_opened(standins, run_binary, protocol, tmp_path, option):
    # Not even a name lookup or libcurl's own socket pair: nothing networked starts.
    trace = tmp_path / "trace"
    result = run_binary(program="/usr/bin/strace", args=[
        "-f", "-qq", "-o", trace, "-e", "trace=%network", program_path(), option]).check_exit(0)
    calls = trace.read_text()
    result.check(calls == "", f"network calls:\n{calls}")


@pytest.mark.parametrize("option", ["--help", "--version"])
def test_output_that_cannot_be_written_exits_1(standins, run_binary, protocol, option):
    result = run_binary(program="/bin/bash",
                        args=["-c", 'exec "$0" "$1" >/dev/full', str(program_path()), option])
    result.check_exit(1)
    check_no_exchange(result)

