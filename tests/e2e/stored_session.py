"""A --remember run's own state: a HOME and an XDG_STATE_HOME in the test's
temporary directory (never the machine's), the stored file as the tool left
it, and the check that no token reached any output.

    state = State(tmp_path)
    result = remember(run_binary, state)          # kr-signin --remember
    state.members()                               # [("version", 1), ...] in file order

A run as another user (`as_user`) needs a State it can reach: `open_root()`
makes one under /tmp that every user may enter, with a copy of the CA.
"""

import json
import os
import shutil
import tempfile
import threading
import time
from contextlib import contextmanager
from pathlib import Path

from standins import (
    ACCESS_TOKEN, DEVICE_CODE_VALUE, IDENTITY_HOST, KR_XSTS_TOKEN, REFRESH_TOKEN, USER_TOKEN,
    XBOX_XSTS_TOKEN, faked_clock_files, open_program, program_path,
)
from standins.expected import CLIENT_ID, session_text

# Every refresh token the stand-ins issue contains REFRESH_TOKEN, and so does
# every one a test writes into a file, so one search finds any of them.
TOKENS = (REFRESH_TOKEN, ACCESS_TOKEN, DEVICE_CODE_VALUE, USER_TOKEN, XBOX_XSTS_TOKEN,
          KR_XSTS_TOKEN)


def child_of(proc):
    """The program a wrapper (strace, unshare) runs: the process to signal.
    strace forks probes of its own first, so it is known by what it runs."""
    program = str(program_path()).encode()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            return None
        for child in children:
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    if f.read().split(b"\0")[0] == program:
                        return child
            except OSError:
                pass
        time.sleep(0.01)
    return None


def renewal_bound(stored):
    """The most a renewal readies its save for: the file as it will be written
    (with its session id: 32 hex digits, given to a file saved without one),
    with room for a rotated token twice as long, or 4 KiB longer, at most 64 KiB."""
    value = json.loads(stored)
    value["session_id"] = value.get("session_id") or "0" * 32
    written = json.dumps(value, separators=(",", ":"))  # as the program writes it
    return min(64 * 1024, len(written) + max(len(value["refresh_token"]), 4096))


class State:
    """account: the KR_SIGNIN_ACCOUNT the runs are given; the states of one
    root share HOME and XDG_STATE_HOME, each account with its own directory."""

    def __init__(self, root, account=None):
        root = Path(root)
        self.home = root / "home"
        self.state_home = root / "state"
        for d in (self.home, self.state_home):
            d.mkdir(parents=True, exist_ok=True)
        self.account = account
        self.dir = self.state_home / "kr-signin"
        if account:
            self.dir = self.dir / "accounts" / account
        self.file = self.dir / "session"
        self.lock = self.dir / "session.lock"
        # What a --renew or --status run tells a person to run.
        self.sign_in = (f"KR_SIGNIN_ACCOUNT={account} " if account else "") + "kr-signin --remember"

    def env(self, more=None):
        env = {"HOME": self.home, "XDG_STATE_HOME": self.state_home}
        if self.account:
            env["KR_SIGNIN_ACCOUNT"] = self.account
        env.update(more or {})
        return env

    def members(self):
        """The stored object's members in file order."""
        return json.loads(self.file.read_bytes(), object_pairs_hook=list)

    def token(self):
        return dict(self.members())["refresh_token"]

    def write(self, content, mode=0o600):
        """A stored file: bytes as they are, anything else as JSON."""
        self.dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        data = content if isinstance(content, bytes) else json.dumps(content).encode()
        self.file.write_bytes(data)
        self.file.chmod(mode)
        return data

    def write_session(self, refresh_token, **changes):
        value = {"version": 1, "client_id": CLIENT_ID, "identity_host": IDENTITY_HOST,
                 "refresh_token": refresh_token, "saved_at": "2026-12-01T08:00:00Z"}
        value.update(changes)
        return self.write(value)

    def listing(self):
        return sorted(p.name for p in self.dir.iterdir()) if self.dir.exists() else []

    def line(self, action, reason="", advice="", sign_in="", saved_at=""):
        path = self.lock if action == "waiting" else self.file
        return session_text(action, str(path), reason, advice, sign_in, saved_at)

    def needs_person(self, action, reason=""):
        """A --renew or --status run's line for a session it cannot use."""
        return self.line(action, reason, sign_in=self.sign_in)


# An ordinary user for runs that permissions bind (the suite runs as root in CI).
NOBODY = 65534


@contextmanager
def open_root(standins):
    """A directory every user may enter (tmp_path is root's alone), holding
    the stand-ins' CA; yields (root, environment additions)."""
    root = Path(tempfile.mkdtemp(prefix="kr-open-", dir="/tmp"))
    try:
        root.chmod(0o755)
        ca = root / "ca.pem"
        shutil.copyfile(standins.ca_file, ca)
        ca.chmod(0o644)
        yield root, {"SSL_CERT_FILE": ca}
    finally:
        shutil.rmtree(root, ignore_errors=True)


def as_user(uid, argv):
    """argv run with uid as its real and effective user and group, no other
    groups: program and args for run_binary. The program under test runs from
    a copy that user can reach wherever the checkout is."""
    argv = list(argv)
    if Path(argv[0]).resolve() == program_path().resolve():
        argv[0] = open_program()
    # Under faketime, libfaketime's shared segment (the suite's own clock) is
    # root's: another user must be able to open it to read the same clock.
    for name in faked_clock_files():
        os.chmod(name, 0o666)
    return "/usr/bin/setpriv", [f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
                                *map(str, argv)]


def with_umask(mask, argv):
    """argv run under this umask: program and args for run_binary."""
    return "/bin/sh", ["-c", f'umask {mask:04o} && exec "$@"', "sh", *map(str, argv)]


def check_no_token(result, more=()):
    """No token, whole or as its distinctive part, on any output of the run."""
    for token in (*TOKENS, *more):
        for stream, data in (("stdout", result.stdout), ("stderr", result.stderr)):
            result.check(token.encode() not in data, f"{token!r} on {stream}")
    return result


def remember(run_binary, state, args=("--remember",), env=None, **knobs):
    """A run with the state's HOME and XDG_STATE_HOME, checked for tokens."""
    return check_no_token(run_binary(state.env(env), args=list(args), **knobs))


def at_once(run_binary, runs):
    """Starts every (state, args) run at the same moment; their results in order,
    each checked for tokens."""
    results = [None] * len(runs)

    def one(i):
        state, args = runs[i]
        results[i] = check_no_token(run_binary(state.env(), args=list(args)))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(runs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results
