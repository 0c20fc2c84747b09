"""Running a client against the stand-ins: clean environment, no stdin, a time bound.

The result holds what the program printed (with arrival times) and what the
stand-ins recorded during the run; its checks put all of that in a failure.
"""

import atexit
import functools
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
DEFAULT_PROGRAM = REPO / "build" / "kr-signin"


class RunFailed(AssertionError):
    """A check on a run failed; the message carries the run's output and records."""


SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH")


# Under `faketime '+3 days' make test` the suite and its stand-ins run on the
# faked day and issue their certificates then; a program started with a clean
# environment would read the real clock and find them not yet valid. So what
# faketime(1) sets is handed on: libfaketime's entry of LD_PRELOAD and its
# FAKETIME* settings (FAKETIME_SHARED names the segment that keeps every process
# on one clock). The entry is handed on in faketime(1)'s own form,
# /usr/$LIB/faketime/..., which each architecture's loader expands to its own
# library directory: the arm64 program under qemu loads libfaketime:arm64.
_MULTIARCH_LIBDIR = re.compile(r"^(/usr)?/lib/[^/]+-linux-gnu[^/]*/")


def faked_clock(environ=None):
    """libfaketime's variables of `environ` (default ours), for a program's
    clean environment; empty when the suite does not run under it."""
    environ = os.environ if environ is None else environ
    preload = [_MULTIARCH_LIBDIR.sub(r"\1/$LIB/", entry)
               for entry in re.split(r"[: ]+", environ.get("LD_PRELOAD", ""))
               if re.match(r"libfaketime", entry.rsplit("/", 1)[-1])]
    if not preload:
        return {}
    clock = {name: value for name, value in environ.items() if name.startswith("FAKETIME")}
    clock["LD_PRELOAD"] = ":".join(preload)
    return clock


def faked_clock_files(environ=None):
    """The files of libfaketime's shared segment, which each process under it
    opens for writing as it starts."""
    shared = faked_clock(environ).get("FAKETIME_SHARED", "").split()
    if len(shared) != 2:
        return set()
    semaphore, memory = (name.lstrip("/") for name in shared)
    return {f"/dev/shm/sem.{semaphore}", f"/dev/shm/{memory}"}


def passed_on():
    """What a program's clean environment keeps of ours: a sanitizer build's
    settings, so every report is fatal there too, and libfaketime's."""
    kept = {name: os.environ[name] for name in SANITIZER_VARIABLES if name in os.environ}
    return {**kept, **faked_clock()}


def program_path(program=None):
    """`program`, else $KR_SIGNIN, else build/kr-signin of this tree."""
    return Path(program or os.environ.get("KR_SIGNIN") or DEFAULT_PROGRAM)


def resend_guard():
    """How the program under test must send requests, $KR_RESEND_GUARD:
    "bound" (the default: the TLS tap bound), "unbound" (a build without the
    tap: each request once, on a fresh HTTP/1.1 connection) or "bypassed"
    (kr-signin-bypassed: the tap is bound, but an LD_AUDIT module binds
    libcurl past it; the program finds that out on its first connection and
    goes on unbound)."""
    guard = os.environ.get("KR_RESEND_GUARD", "bound")
    if guard not in ("bound", "unbound", "bypassed"):
        raise ValueError(f"KR_RESEND_GUARD={guard!r}: bound, unbound or bypassed")
    return guard


@functools.lru_cache(maxsize=None)
def _kind_of(path):
    data = Path(path).read_bytes()
    if data.startswith(b"#!"):
        return "emulated"  # kr-signin-emulated: another architecture's build under qemu
    return "sanitized" if b"__asan_init" in data else "native"


def program_kind(program=None):
    """"native", "sanitized" (an AddressSanitizer build) or "emulated" (a script
    that runs the program under an emulator), for the few cases that measure
    the process itself."""
    return _kind_of(str(program_path(program).resolve()))


def _sweep_orphaned_copies():
    """Copies left by test processes that were killed (atexit never ran):
    each directory names the process it belongs to."""
    for stale in Path("/tmp").glob("kr-program-*-*"):
        try:
            pid = int(stale.name.split("-")[2])
            if stale.stat().st_uid != os.getuid():
                continue
            os.kill(pid, 0)
        except ProcessLookupError:
            shutil.rmtree(stale, ignore_errors=True)
        except (ValueError, IndexError, OSError):
            continue


@functools.lru_cache(maxsize=None)
def _open_copy(path):
    _sweep_orphaned_copies()
    directory = Path(tempfile.mkdtemp(prefix=f"kr-program-{os.getpid()}-", dir="/tmp"))
    atexit.register(shutil.rmtree, directory, ignore_errors=True)
    directory.chmod(0o755)
    copy = directory / Path(path).name
    data = Path(path).read_bytes()
    if data.startswith(b"#!"):
        # kr-signin-emulated: "exec EMULATOR... PROGRAM "$@"", the program by its
        # absolute path in the build tree; the copy runs a copy of that program.
        words = shlex.split(data.decode().splitlines()[-1])
        if words[:1] != ["exec"] or words[-1:] != ["$@"] or len(words) < 4:
            raise RunFailed(f"{path}: not a script of the form exec EMULATOR PROGRAM \"$@\"")
        *emulator, target = words[1:-1]
        inner = directory / "emulated" / Path(target).name
        inner.parent.mkdir(mode=0o755)
        inner.parent.chmod(0o755)
        shutil.copyfile(target, inner)
        inner.chmod(0o755)
        data = ("#!/bin/sh\nexec " + shlex.join([*emulator, str(inner)]) + ' "$@"\n').encode()
    copy.write_bytes(data)
    copy.chmod(0o755)
    return copy


def open_program(program=None):
    """A copy of the program (of an emulated one, its script and program) in a
    directory under /tmp every user may enter, for runs as another user: the
    checkout may sit below a directory only its owner can cross (a 0700 home,
    mktemp -d, /root). One copy per test process, removed when it ends."""
    return _open_copy(str(program_path(program).resolve()))


@dataclass
class Result:
    argv: list
    exit_code: int            # None when it was killed at the time bound
    stdout: bytes
    stderr: bytes
    started: float            # time.monotonic() at start, the records' clock
    ended: float
    timed_out: bool
    stdout_chunks: list       # [(arrival time, bytes)] as the pipe delivered them
    requests: list            # stand-in records made during the run
    connections: list
    handshakes: list
    records_text: str = field(repr=False, default="")

    @property
    def duration(self):
        return self.ended - self.started

    @property
    def tcp_connections(self):
        return len(self.connections)

    @property
    def tls_handshakes(self):
        return sum(1 for h in self.handshakes if h.ok)

    @property
    def bytes_received(self):
        """Bytes the program sent to the stand-ins, CONNECT and TLS included."""
        return sum(c.bytes_in for c in self.connections)

    @property
    def bytes_sent(self):
        return sum(c.bytes_out for c in self.connections)

    def requests_to(self, route):
        return [r for r in self.requests if r.route == (route[0].lower(), route[1])]

    def sent_at(self, request):
        """When the client sent `request`: the opening of its connection when it
        was the first request on it (its head arrives only after the handshake,
        slow under an emulator or load), else the arrival of its head."""
        first = next(r for r in self.requests if r.connection == request.connection)
        if first is not request:
            return request.time
        return next(c.opened for c in self.connections if c.id == request.connection)

    def since_start(self, t):
        return t - self.started

    def time_of(self, fragment):
        """When `fragment` had fully arrived on stdout (monotonic), or None."""
        data = b"".join(chunk for _, chunk in self.stdout_chunks)
        index = data.find(fragment)
        if index < 0:
            return None
        needed = index + len(fragment)
        seen = 0
        for t, chunk in self.stdout_chunks:
            seen += len(chunk)
            if seen >= needed:
                return t
        return None

    # Checks: each failure shows the run and the stand-in records.
    def report(self):
        if self.timed_out:
            outcome = f"killed at the time bound after {self.duration:.3f} s"
        else:
            outcome = f"exit status {self.exit_code} after {self.duration:.3f} s"
        lines = [f"run of {' '.join(map(str, self.argv))}: {outcome}",
                 f"stdout ({len(self.stdout)} B):"]
        lines += [f"  {line!r}" for line in self.stdout.splitlines(keepends=True)] or ["  (empty)"]
        lines.append(f"stderr ({len(self.stderr)} B):")
        lines += [f"  {line!r}" for line in self.stderr.splitlines(keepends=True)] or ["  (empty)"]
        lines.append("stand-in records of the run (times from the run's start):")
        lines.append(self.records_text)
        return "\n".join(lines)

    def fail(self, message):
        raise RunFailed(f"{message}\n\n{self.report()}")

    def check(self, condition, message="check failed"):
        if not condition:
            self.fail(message)
        return self

    def check_exit(self, code=0):
        if self.timed_out or self.exit_code != code:
            self.fail(f"expected exit status {code}")
        return self

    def check_stdout(self, expected):
        if self.stdout != expected:
            self.fail(f"stdout differs; expected:\n  {expected!r}\ngot:\n  {self.stdout!r}")
        return self

    def check_stdout_has(self, fragment):
        if fragment not in self.stdout:
            self.fail(f"stdout lacks {fragment!r}")
        return self


# The signals the cases send or the program must meet at their defaults. A
# suite started by a shell's `&` hands SIGINT on ignored, one under nohup
# SIGHUP, and the program rightly keeps an ignore it finds; subprocess's
# restore_signals mends only SIGPIPE and SIGXFSZ, and no signal mask.
_DEFAULTED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT,
              signal.SIGPIPE, signal.SIGXFSZ)


def _as_from_an_interactive_shell(then=None):
    """A child's setup: those signals at their defaults and none blocked,
    then `then` (the case's own, which may ignore one again)."""
    def setup():
        for number in _DEFAULTED:
            signal.signal(number, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, ())
        if then is not None:
            then()
    return setup


def _read_all(stream, chunks):
    fd = stream.fileno()
    while True:
        data = os.read(fd, 65536)
        if not data:
            break
        chunks.append((time.monotonic(), data))
    stream.close()


class Runner:
    """Runs a program with no arguments and a clean environment against `standins`."""

    def __init__(self, standins, timeout=60.0):
        self.standins = standins
        self.timeout = timeout

    def environment(self, env=None):
        """PATH, the proxy and the CA; `env` adds variables (None removes one)."""
        result = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **passed_on()}
        result.update(self.standins.env())
        for name, value in (env or {}).items():
            if value is None:
                result.pop(name, None)
            else:
                result[name] = str(value)
        return result

    def __call__(self, env=None, *, program=None, args=(), timeout=None, unshare_net=False,
                 allow_timeout=False, stdout=None, preexec=None, on_start=None, during=None):
        """Run and return a Result.

        unshare_net: run in a fresh network namespace (`unshare --net`), where
        not even loopback is up, so nothing the program sends leaves it and the
        stand-ins are out of its reach too.
        allow_timeout: return a killed run instead of failing on it.
        stdout: a file descriptor for the program's standard output instead of
        the pipe the result reads (its stdout is then empty).
        preexec: called in the child before the program starts (resource limits,
        a signal ignored), after the signals the cases send are set to their
        defaults and unblocked, whatever this process inherited.
        on_start: called with the program's process id once it runs (to signal it).
        during: a callable given the running process (Popen) and the list its
        stdout chunks arrive in ((time, bytes), as Result.stdout_chunks), run
        in a thread beside it, such as one that sends it a signal.
        """
        path = program_path(program)
        if not path.is_file():
            raise RunFailed(f"{path}: no such program; build it (make) or set KR_SIGNIN")
        argv = [str(path), *map(str, args)]
        if unshare_net:
            argv = ["unshare", "--net", "--", *argv]
        timeout = self.timeout if timeout is None else timeout
        records = self.standins.records
        marks = records.marks()
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE if stdout is None else stdout,
                                stderr=subprocess.PIPE, env=self.environment(env),
                                start_new_session=True,
                                preexec_fn=_as_from_an_interactive_shell(preexec))
        if on_start is not None:
            on_start(proc.pid)
        out_chunks, err_chunks = [], []
        readers = [threading.Thread(target=_read_all, args=(proc.stderr, err_chunks), daemon=True)]
        if proc.stdout is not None:
            readers.append(threading.Thread(target=_read_all, args=(proc.stdout, out_chunks),
                                            daemon=True))
        for reader in readers:
            reader.start()
        if during is not None:
            readers.append(threading.Thread(target=during, args=(proc, out_chunks), daemon=True))
            readers[-1].start()
        timed_out = False
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        ended = time.monotonic()
        for reader in readers:
            reader.join(5)
        self.standins.wait_idle(1.0)  # lets the closing connections settle their counts
        conns, shakes, reqs = (records.connections[marks[0]:], records.handshakes[marks[1]:],
                               records.requests[marks[2]:])
        result = Result(
            argv=argv, exit_code=None if timed_out else proc.returncode,
            stdout=b"".join(c for _, c in out_chunks), stderr=b"".join(c for _, c in err_chunks),
            started=started, ended=ended, timed_out=timed_out, stdout_chunks=out_chunks,
            requests=reqs, connections=conns, handshakes=shakes,
            records_text=records.describe(t0=started, since=marks))
        if timed_out and not allow_timeout:
            result.fail(f"still running after {timeout} s: killed")
        return result
