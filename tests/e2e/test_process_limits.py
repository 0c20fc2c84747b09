"""What the process's surroundings do to a run: resource limits a service
manager sets (memory, descriptors), core dumps, and a process stopped with
SIGSTOP and continued. Each ends in a sign-in or in lines that say what
happened, never in a signal or in text on standard error.
"""

import os
import re
import resource
import signal
import threading
import time

import pytest

from json_events import events
from named_proxy import NamedProxy
from stored_session import State, remember
from standins import (
    DEVICE_CODE, LOGIN, LOGIN_BODY, TOKEN, USER_AUTH_HOST, Answer, device_code_answer,
    pending_answer, program_kind, program_path, token_answer,
)
from standins.expected import (
    AUTHENTICATED, HAPPY, INSTRUCTIONS, KR_AUTH_ERROR, LOGIN_LINE, RENEWED, RUN_ERROR, STAGE_PREFIX,
    error_line, message_line,
)

# What else counts against a limit in a build that is not the plain one.
ALSO_COUNTED = {
    "RLIMIT_AS": {"sanitized": "AddressSanitizer reserves terabytes of address space",
                  "emulated": "the emulator's own mappings count against it"},
    "RLIMIT_NOFILE": {
        "emulated": "the emulator's own descriptors count against it",
        # Each exchange makes a virtual call, whose UBSan vptr check tells
        # readable memory by writing to a pipe: out of descriptors, it reports
        # a fault that is not there.
        "sanitized": "the sanitizers' runtime needs descriptors of its own",
    },
    "RLIMIT_STACK": {
        "sanitized": "AddressSanitizer's frames and redzones take several times the stack",
        "emulated": "qemu-user gives the program a stack of at least 8 MiB, whatever the limit",
    },
}


def skip_where_others_count(limit):
    reason = ALSO_COUNTED[limit].get(program_kind())
    if reason:
        pytest.skip(f"{limit}: {reason}")


def in_dir(tmp_path, args=()):
    """program and args that run the binary in its own working directory,
    where a core file would land."""
    work = tmp_path / "work"
    work.mkdir(exist_ok=True)
    return work, dict(program="/bin/sh",
                      args=["-c", 'cd "$0" && exec "$@"', work, program_path().resolve(), *args])


def limited(cores=True, **limits):
    """A preexec that sets each RLIMIT_<NAME> to (soft, hard) = (value, value),
    core files allowed (ulimit -c unlimited) unless cores is False."""
    def preexec():
        core = resource.RLIM_INFINITY if cores else 0
        resource.setrlimit(resource.RLIMIT_CORE, (core, core))
        for name, value in limits.items():
            resource.setrlimit(getattr(resource, f"RLIMIT_{name}"), (value, value))
    return preexec


def check_no_core(result, work):
    cores = [p.name for p in work.iterdir() if p.name.startswith("core")]
    result.check(not cores, f"core files: {cores}")


# Memory ------------------------------------------------------------------------

MIB = 1 << 20
OUT_OF_MEMORY = "out of memory"
LOGIN_OUT_OF_MEMORY = error_line(KR_AUTH_ERROR, LOGIN, OUT_OF_MEMORY)
RUN_OUT_OF_MEMORY = message_line(RUN_ERROR, OUT_OF_MEMORY)
# Any exchange's line, or the run's own.
ANY_OUT_OF_MEMORY = re.compile(
    rb'((%s): Post "[^"]+": out of memory|%s: out of memory)\n' % (
        b"|".join(re.escape(p.encode()) for p in STAGE_PREFIX.values()), RUN_ERROR.encode()))


def smallest_address_space(run_binary):
    """The smallest RLIMIT_AS in MiB under which the program starts and
    prints its version: below it, the loader or a library gives up first,
    aborting before the program could turn core dumps off."""
    for mib in range(4, 512):
        probe = run_binary(args=["--version"], preexec=limited(cores=False, AS=mib * MIB))
        if probe.exit_code == 0:
            return mib
    pytest.fail("--version never ran")


# (what is large, how it is arranged, the line where that much is too much, the event)
LARGE = {
    # Inflated inside libcurl's write callback, as it arrives.
    "login answer": (lambda s: s.script(LOGIN, Answer(body=b'{"x":"' + b"a" * (7 * MIB) + b'"}',
                                                       gzip="ok")),
                     AUTHENTICATED + LOGIN_OUT_OF_MEMORY, "login"),
    # It arrives whole; copying it out of the answer is what fails.
    "access token": (lambda s: s.script(TOKEN, token_answer(access_token="A" * (3 * MIB))),
                     AUTHENTICATED + RUN_OUT_OF_MEMORY, "run"),
}


@pytest.mark.parametrize("large", list(LARGE))
def test_out_of_memory_ends_the_run_with_one_line(standins, run_binary, protocol, tmp_path,
                                                  large):
    skip_where_others_count("RLIMIT_AS")
    arrange, line, stage = LARGE[large]
    start = smallest_address_space(run_binary)
    work, how = in_dir(tmp_path)
    seen = []
    # From where the program just starts to where the whole run fits: memory
    # runs out at every step of the run on the way.
    for mib in range(start, start + 24, 2):
        arrange(standins)
        result = run_binary(preexec=limited(AS=mib * MIB), **how)
        result.check(result.exit_code in (0, 1) and result.stderr == b"",
                     f"RLIMIT_AS {mib} MiB: exit 0 or 1, nothing on stderr")
        check_no_core(result, work)
        lines = result.stdout.splitlines(keepends=True)
        before = b"".join(lines[:-1])
        result.check(result.exit_code == 0 and result.stdout.startswith(INSTRUCTIONS)
                     or result.exit_code == 1 and HAPPY.startswith(before)
                     and ANY_OUT_OF_MEMORY.fullmatch(lines[-1] if lines else b""),
                     f"RLIMIT_AS {mib} MiB: a sign-in, or what went well and one line")
        if result.stdout == INSTRUCTIONS + line:
            seen.append(mib)
    assert seen, f"no run ended with {line!r}"

    arrange(standins)
    work, how = in_dir(tmp_path, ["--json"])
    result = run_binary(preexec=limited(AS=seen[0] * MIB), **how)
    result.check_exit(1).check(result.stderr == b"", "nothing on stderr")
    check_no_core(result, work)
    last = events(result)[-1]
    result.check(last["event"] == "error" and last["stage"] == stage
                 and last["text"].endswith(OUT_OF_MEMORY), f"the last event {last}")


def test_no_core_dump_even_when_allowed(standins, run_binary, tmp_path):
    # The process holds credentials: an abort leaves no core file behind.
    standins.use_protocol("h2")
    standins.script(TOKEN, pending_answer())
    work, how = in_dir(tmp_path)
    pid = []
    limits_seen = []

    def abort_it(request):
        if request.route == TOKEN and not limits_seen:
            limits_seen.append(open(f"/proc/{pid[0]}/limits").read())
            os.kill(pid[0], signal.SIGABRT)
    standins.on_request.append(abort_it)
    result = run_binary(preexec=limited(), on_start=pid.append, **how)
    result.check(result.exit_code == -signal.SIGABRT, "ended by SIGABRT")
    core = re.search(r"^Max core file size +(\S+) +(\S+)", limits_seen[0], re.M)
    result.check(core and core.groups() == ("0", "0"), f"RLIMIT_CORE {core and core.groups()}")
    check_no_core(result, work)


# Descriptors ------------------------------------------------------------------

TOO_MANY_OPEN_FILES = re.compile(rb"[^\n]*: too many open files \(the limit is (\d+)\)\n")


@pytest.mark.parametrize("limit", [8, 12, 16])
def test_few_descriptors_sign_in_or_say_so(standins, run_binary, protocol, limit):
    skip_where_others_count("RLIMIT_NOFILE")
    result = run_binary(preexec=limited(cores=False, NOFILE=limit))
    if result.exit_code == 0:
        result.check_stdout(HAPPY)
        return
    result.check_exit(1).check(result.stderr == b"", "nothing on stderr")
    lines = result.stdout.splitlines(keepends=True)
    named = TOO_MANY_OPEN_FILES.fullmatch(lines[-1]) if lines else None
    result.check(named and int(named.group(1)) == limit and HAPPY.startswith(b"".join(lines[:-1])),
                 "what went well, then one line naming the descriptor limit")


# (options, a stored session first, the limits tried, what a whole run prints)
NAMED_PROXY_RUNS = {
    "a sign-in": ([], False, [7, 8, 9], HAPPY),
    "a renewal": (["--remember"], True, [8, 9, 10], RENEWED),
}
# Fewer still, and the store runs short before any exchange: the session file
# cannot be read, or its directory opened for the save made ready before the
# grant (libfaketime and a sanitizer's runtime hold descriptors of their own).
UNREAD = re.compile(rb"Session: could not (?:read|open) [^\n]*: Too many open files"
                    rb"(?: \(the limit is \d+\))?\n")


@pytest.mark.parametrize("args, stored, limits, whole", NAMED_PROXY_RUNS.values(),
                         ids=NAMED_PROXY_RUNS)
def test_few_descriptors_behind_a_named_proxy_say_so(standins, run_binary, protocol, tmp_path,
                                                     args, stored, limits, whole):
    # The proxy's name is looked up by libcurl's threaded resolver, whose own
    # descriptors ran out: that is the cause, not a name it could not resolve.
    skip_where_others_count("RLIMIT_NOFILE")
    state = State(tmp_path)
    named = []
    for limit in limits:
        if stored:
            state.write_session(standins.refresh_tokens.issue())
        with NamedProxy(standins, nofile=limit) as proxy:
            result = run_binary(state.env({"HTTPS_PROXY": proxy.url, **proxy.env}),
                                program=proxy.program, args=[*proxy.args, *args])
        result.check(b"Could not resolve" not in result.stdout, f"limit {limit}: no lookup failure")
        if result.exit_code == 0:
            result.check_stdout(whole)
            continue
        result.check_exit(1).check(result.stderr == b"", "nothing on stderr")
        if stored and UNREAD.fullmatch(result.stdout):
            result.check(not result.requests, "no exchange")
            continue
        lines = result.stdout.splitlines(keepends=True)
        # A grant that could not go leaves the session as it was, and says so.
        if stored and not lines[:1] == [AUTHENTICATED]:
            result.check(lines[-1:] == [state.line("kept")], f"limit {limit}: the session kept")
            lines = lines[:-1]
        said = TOO_MANY_OPEN_FILES.fullmatch(lines[-1]) if lines else None
        result.check(said and int(said.group(1)) == limit
                     and whole.startswith(b"".join(lines[:-1])),
                     f"limit {limit}: what went well, then one line naming the descriptor limit")
        named.append(limit)
    assert named, "no limit was short enough to be named"


# A small stack ----------------------------------------------------------------

KIB = 1 << 10


@pytest.mark.parametrize("stack_kib", [48, 64])
def test_a_small_stack_signs_in(standins, run_binary, protocol, tmp_path, stack_kib):
    # What a service manager or a container may set; every buffer of the run
    # that is more than a few KiB lives on the heap. The login answer comes
    # gzipped, so that the inflater runs too.
    skip_where_others_count("RLIMIT_STACK")
    standins.script(LOGIN, Answer(body=LOGIN_BODY, gzip="ok"))
    stack = limited(cores=False, STACK=stack_kib * KIB)
    result = run_binary(preexec=stack)
    result.check_exit(0).check_stdout(HAPPY).check(result.stderr == b"", "nothing on stderr")
    # A stored session's save and its renewal, each with its lock and files.
    state = State(tmp_path)
    for _ in range(2):
        remember(run_binary, state, preexec=stack).check_exit(0)
    result.check(state.token() == standins.refresh_tokens.latest, "the renewed session saved")


# A stopped process ------------------------------------------------------------

def stop_for(pid, seconds):
    """SIGSTOP now, SIGCONT after `seconds`."""
    os.kill(pid, signal.SIGSTOP)

    # A sleep, not a threading.Timer, whose timed wait never ends under faketime.
    def go_on():
        time.sleep(seconds)
        os.kill(pid, signal.SIGCONT)
    threading.Thread(target=go_on, daemon=True).start()


@pytest.mark.slow
def test_a_stop_across_the_answer_and_the_codes_end_still_signs_in(standins, run_binary,
                                                                  protocol):
    # The token answer arrives while the process is stopped; when it goes on,
    # the code's lifetime (2 s) is over, but the answer is there: it counts.
    standins.script(DEVICE_CODE, device_code_answer(expires_in="2"))
    pid = []
    standins.on_request.append(lambda r: r.route == TOKEN and stop_for(pid[0], 3.0))
    result = run_binary(on_start=pid.append)
    result.check_exit(0).check_stdout(HAPPY)
    result.check(len(result.requests_to(TOKEN)) == 1, "one poll")
    result.check(result.duration > 3.5, "it was stopped past the code's end")


@pytest.mark.slow
def test_a_stop_through_the_handshake_is_no_handshake_timeout(standins, run_binary, protocol):
    # Stopped as its ClientHello reached user authentication, for longer than
    # the 10 s the handshake may take: the server's half is there when it goes on.
    pid = []
    standins.on_hello.append(lambda h: h.host == USER_AUTH_HOST and stop_for(pid[0], 12.0))
    result = run_binary(on_start=pid.append)
    result.check_exit(0).check_stdout(HAPPY)
    result.check(result.duration > 12, "it was stopped through the handshake")
