"""A kept session survives what ends a run early: a standard output whose
reader has gone, a termination signal while its grant is out, a directory it
could not be saved in, a token too large to be read back.

The stand-ins' token endpoint rotates refresh tokens: a grant spends the token
it carries, so a run that loses the answer's token leaves a spent one on disk,
and the next run then needs a code. "The next run renews with no code" is the
proof that nothing was lost.
"""

import json
import os
import resource
import signal
import threading
import time

import pytest

from json_events import events
from standins import (
    DEVICE_CODE, IDENTITY_HOST, REFRESH_TOKEN, TOKEN, USER_AUTH, faked_clock, pending_answer,
    program_kind, program_path, token_answer,
)
from standins.expected import (
    AUTHENTICATED, INSTRUCTIONS, LOGIN_LINE, POLL_ERROR, RENEWED, error_line,
)
from stored_session import NOBODY, State, as_user, child_of, open_root, remember, renewal_bound

# What a failed save after a renewal adds to its reason.
TOKEN_REPLACED = ("; the identity platform has replaced the stored token, so the next run will "
                  "need a code")
MODES = {"text": ["--remember"], "json": ["--json", "--remember"]}
SLOW = 3.0  # seconds the token endpoint takes over a slow answer


@pytest.fixture
def state(tmp_path):
    return State(tmp_path)


def stored_and_live(standins, state):
    """A session whose token the identity platform still accepts."""
    state.write_session(REFRESH_TOKEN)
    standins.refresh_tokens.issue()
    return state.file.read_bytes()


def check_renews_with_no_code(run_binary, state, standins, run=None):
    """The next --remember run renews with the token on disk."""
    stored = state.token()
    result = (run() if run else remember(run_binary, state)).check_exit(0).check_stdout(RENEWED)
    result.check(not result.requests_to(DEVICE_CODE), "no code asked for")
    result.check(standins.refresh_tokens.redeemed[-1] == stored, "the stored token renewed it")
    return result


def killed_by(result, signal_number):
    result.check(result.exit_code == -signal_number,
                 f"killed by {signal.Signals(signal_number).name}")
    return result


def slow(answer, seconds=SLOW):
    """The endpoint's own answer (a grant redeemed on arrival), given late."""
    return lambda request: answer(request).but(delay=seconds)


def into_gone_reader(run_binary, state, **knobs):
    """A --remember run writing into a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        return remember(run_binary, state, stdout=write_end, **knobs)
    finally:
        os.close(write_end)


# A reader that has gone, SIGPIPE at its default -----------------------------------
#
# Python's subprocess restores SIGPIPE to its default in the child
# (restore_signals), as every shell pipeline has it; the status proves it.

@pytest.mark.parametrize("ignored", [False, True], ids=["SIGPIPE default", "SIGPIPE ignored"])
@pytest.mark.parametrize("args", MODES.values(), ids=MODES)
def test_a_renewal_into_a_closed_pipe_has_saved_the_new_token(standins, run_binary, protocol,
                                                               state, args, ignored):
    stored_and_live(standins, state)
    if ignored:  # the write fails with EPIPE instead: exit 1
        wrapped = ["-c", 'trap "" PIPE; exec "$0" "$@"', program_path(), *args]
        result = into_gone_reader(run_binary, state, program="/bin/bash", args=wrapped)
        result.check_exit(1)
    else:
        result = killed_by(into_gone_reader(run_binary, state, args=args), signal.SIGPIPE)
    result.check(not result.requests_to(USER_AUTH), "no Xbox exchange after the lost line")
    result.check(state.token() == standins.refresh_tokens.latest, "the rotated token is on disk")
    check_renews_with_no_code(run_binary, state, standins)


def read_one_line_then_go(read_end):
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        data = b""
        while b"\n" not in data:
            piece = pipe.read(4096)
            if not piece:
                break
            data += piece


@pytest.mark.parametrize("args", MODES.values(), ids=MODES)
def test_a_first_sign_in_into_a_closed_pipe_has_saved_its_token(standins, run_binary, protocol,
                                                                 state, args):
    # The reader takes the code's line and goes; the person signs in meanwhile.
    standins.script(TOKEN, pending_answer(), then=standins.defaults[TOKEN])
    read_end, write_end = os.pipe()
    reader = threading.Thread(target=read_one_line_then_go, args=(read_end,), daemon=True)
    reader.start()
    try:
        result = remember(run_binary, state, args=args, stdout=write_end)
    finally:
        os.close(write_end)
    reader.join(5)
    killed_by(result, signal.SIGPIPE)
    result.check(state.file.exists() and state.token() == REFRESH_TOKEN, "the session is on disk")
    check_renews_with_no_code(run_binary, state, standins)


# Check before spending ------------------------------------------------------------

def own_tree(root, uid):
    for top, dirs, files in os.walk(root):
        for name in [top, *(os.path.join(top, n) for n in dirs + files)]:
            os.lchown(name, uid, uid)


@pytest.mark.parametrize("args", MODES.values(), ids=MODES)
def test_a_directory_it_cannot_write_in_sends_no_grant(standins, run_binary, protocol, args):
    # An ordinary user (as root no mode bit binds): run as nobody when the
    # suite runs as root, else as the user it runs as.
    uid = NOBODY if os.geteuid() == 0 else os.geteuid()
    with open_root(standins) as (root, ca):
        state = State(root)
        stored = stored_and_live(standins, state)
        state.lock.write_bytes(b"")  # an earlier run made it; the lock's open succeeds
        state.lock.chmod(0o600)
        if os.geteuid() == 0:
            own_tree(state.home.parent, uid)

        def run(args):
            if os.geteuid() != 0:
                return remember(run_binary, state, args=args, env=ca)
            program, argv = as_user(uid, [program_path(), *args])
            return remember(run_binary, state, program=program, args=argv, env=ca)

        state.dir.chmod(0o500)
        try:
            result = run(args).check_exit(1)
        finally:
            state.dir.chmod(0o700)
        cause = f"could not write {state.file}: Permission denied"
        if "--json" in args:
            result.check(events(result) == [{"event": "session", "action": "not_renewed",
                                             "path": str(state.file), "reason": cause}],
                         "one event")
        else:
            result.check_stdout(state.line("not_renewed", cause))
        result.check(not result.requests, "no grant sent")
        result.check(state.file.read_bytes() == stored, "the file is as it was")
        result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
        # Once the directory takes files again the stored token still renews.
        check_renews_with_no_code(run_binary, state, standins, lambda: run(["--remember"]))


def limits(**values):
    """A preexec that sets each RLIMIT_<NAME> to (soft, hard) = (value, value)."""
    def preexec():
        for name, value in values.items():
            resource.setrlimit(getattr(resource, f"RLIMIT_{name}"), (value, value))
    return preexec


@pytest.mark.parametrize("size", [0, 10, 100, 400])
def test_a_file_size_limit_below_the_session_sends_no_grant(standins, run_binary, protocol,
                                                            state, size):
    stored = stored_and_live(standins, state)
    result = remember(run_binary, state, args=["--renew"], preexec=limits(FSIZE=size))
    result.check_exit(1).check(result.stderr == b"", "nothing on stderr")
    cause = (f"could not write {state.file}: the file-size limit (ulimit -f) is {size} bytes, "
             f"below the {renewal_bound(stored)} bytes the save may write")
    result.check_stdout(state.line("not_renewed", cause))
    result.check(not result.requests, "no grant sent")
    result.check(state.file.read_bytes() == stored, "the file is as it was")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
    check_renews_with_no_code(run_binary, state, standins)


def test_a_file_size_limit_the_renewal_fits_in_renews(standins, run_binary, protocol, state):
    stored = stored_and_live(standins, state)
    result = remember(run_binary, state, args=["--renew"],
                      preexec=limits(FSIZE=renewal_bound(stored)))
    result.check_exit(0).check_stdout(RENEWED)
    result.check(state.token() == standins.refresh_tokens.latest, "the rotated token is saved")


@pytest.mark.parametrize("args", [["--renew"], ["--remember"]], ids=" ".join)
def test_few_descriptors_never_spend_the_session(standins, run_binary, protocol, state, args):
    others = {"emulated": "the emulator's own descriptors count against it",
              # UBSan's vptr check tells readable memory by writing to a pipe.
              "sanitized": "the sanitizers' runtime needs descriptors of its own"}
    if reason := others.get(program_kind()):
        pytest.skip(f"RLIMIT_NOFILE: {reason}")
    stored_and_live(standins, state)
    # From too few to start the exchange to enough for all of it: wherever the
    # limit falls, the file holds a token the identity platform still takes.
    for limit in range(5, 17):
        result = remember(run_binary, state, args=args, preexec=limits(NOFILE=limit))
        result.check(result.exit_code in (0, 1) and result.stderr == b"",
                     f"RLIMIT_NOFILE {limit}: exit 0 or 1, nothing on stderr")
        result.check(state.token() == standins.refresh_tokens.latest,
                     f"RLIMIT_NOFILE {limit}: the stored token is the live one")
        result.check("session.new" not in state.listing(), f"left {state.listing()}")
        result.check(not result.requests_to(DEVICE_CODE), "no code asked for")
    check_renews_with_no_code(run_binary, state, standins)


@pytest.mark.traced
@pytest.mark.parametrize("mode", MODES, ids=MODES)
def test_a_directory_that_cannot_be_flushed_still_holds_the_new_token(standins, run_binary,
                                                                     protocol, state, mode):
    # strace fails the save's second fsync, the directory's, as a failing
    # disk would: the renamed file is in place and the next run uses it.
    stored_and_live(standins, state)
    strace = ["/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
              "-e", "inject=fsync:error=EIO:when=2"]
    if preload := faked_clock().get("LD_PRELOAD"):
        strace = ["/usr/bin/env", "-u", "LD_PRELOAD", *strace, "-E", f"LD_PRELOAD={preload}"]
    result = remember(run_binary, state, program=strace[0],
                      args=[*strace[1:], program_path(), *MODES[mode]]).check_exit(1)
    reason = f"could not flush {state.dir}: Input/output error"
    if mode == "json":
        got = [e for e in events(result) if e["event"] == "session"]
        result.check(got[-1] == {"event": "session", "action": "not_flushed",
                                 "path": str(state.file), "reason": reason}, f"events {got}")
    else:
        result.check_stdout(AUTHENTICATED + state.line("not_flushed", reason) + LOGIN_LINE)
    result.check(state.token() == standins.refresh_tokens.latest, "the new token is on disk")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
    check_renews_with_no_code(run_binary, state, standins)


# Write only what can be read -------------------------------------------------------

# Realistic: every character a refresh token holds, 70 000 bytes in all.
LARGE_TOKEN = (f"{REFRESH_TOKEN}.0.AAAA+/=-_*!" * 4000)[:70000]


def test_a_token_too_large_to_be_read_back_is_not_saved(standins, run_binary, protocol, state):
    # A renewal: the old file stays as it was, though its token is spent.
    stored = stored_and_live(standins, state)
    standins.script(TOKEN, token_answer(refresh_token=LARGE_TOKEN))
    result = remember(run_binary, state).check_exit(1)
    line = state.line("not_saved", "")
    result.check(result.stdout.startswith(AUTHENTICATED + line[:-1]), "the line after the sign-in")
    result.check(result.stdout.endswith(TOKEN_REPLACED.encode() + b"\n" + LOGIN_LINE),
                 "the login still printed")
    result.check(b" bytes, over the limit of 65536" in result.stdout, "says the limit")
    result.check(state.file.read_bytes() == stored, "the old file is as it was")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")

    # A first sign-in: nothing stored.
    state.file.unlink()
    result = remember(run_binary, state).check_exit(1)
    result.check(result.stdout.startswith(INSTRUCTIONS + AUTHENTICATED + line[:-1]),
                 "the line after the sign-in")
    result.check(result.stdout.endswith(b"65536\n" + LOGIN_LINE), "no token replaced to speak of")
    result.check(state.listing() == ["session.lock"], f"left {state.listing()}")


# Signals while the session is at stake ---------------------------------------------

def signaller(standins, *, first, after=1.0, on_stopping=(), route=TOKEN):
    """A `during` that sends `first` `after` seconds into the request to
    `route`, then each of `on_stopping` once the stopping line has come."""
    arrived = threading.Event()
    standins.on_request.append(lambda r: r.route == route and arrived.set())
    sent = []

    def during(proc, chunks):
        if not arrived.wait(20):
            return
        time.sleep(after)
        proc.send_signal(first)
        sent.append(time.monotonic())
        if not on_stopping:
            return
        deadline = time.monotonic() + 5
        while b"stopping" not in b"".join(c for _, c in chunks) and time.monotonic() < deadline:
            time.sleep(0.01)
        for number in on_stopping:
            proc.send_signal(number)
            sent.append(time.monotonic())
    return during, sent


def stopping_line(state, number):
    return state.line("stopping", f"{signal.Signals(number).name} received")


def stopping_event(state, number):
    return {"event": "session", "action": "stopping", "path": str(state.file),
            "reason": f"{signal.Signals(number).name} received"}


SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: signal.Signals(n).name)
def test_a_signal_during_the_refresh_answer_finishes_the_renewal(standins, run_binary, protocol,
                                                                  state, number):
    stored_and_live(standins, state)
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    during, sent = signaller(standins, first=number)
    result = killed_by(remember(run_binary, state, during=during), number)
    result.check_stdout(stopping_line(state, number) + AUTHENTICATED)
    [grant] = result.requests_to(TOKEN)
    said = result.time_of(b"stopping")
    result.check(said is not None and said - sent[0] < 0.5, "said at once")
    result.check(said < grant.time + SLOW, "said before the answer came")
    result.check(not result.requests_to(USER_AUTH), "no Xbox exchange")
    result.check(state.token() == standins.refresh_tokens.latest, "the new token is on disk")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
    check_renews_with_no_code(run_binary, state, standins)


def test_signals_of_other_kinds_while_finishing_are_held_too(standins, run_binary, protocol,
                                                            state):
    # SIGINT and SIGHUP come as the run finishes; it finishes, and ends as
    # the first signal would.
    stored_and_live(standins, state)
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    during, sent = signaller(standins, first=signal.SIGTERM,
                             on_stopping=(signal.SIGINT, signal.SIGHUP))
    result = remember(run_binary, state, args=MODES["json"], during=during)
    killed_by(result, signal.SIGTERM)
    result.check(len(sent) == 3, "three signals sent")
    got = events(result)
    result.check(got == [stopping_event(state, signal.SIGTERM),
                         {"event": "session", "action": "used", "path": str(state.file)},
                         {"event": "authenticated"},
                         {"event": "session", "action": "replaced", "path": str(state.file)}],
                 f"events {got}")
    result.check(state.token() == standins.refresh_tokens.latest, "the new token is on disk")
    check_renews_with_no_code(run_binary, state, standins)


def test_a_signal_with_a_gone_reader_still_saves(standins, run_binary, protocol, state):
    # The stopping line itself cannot be written: the run finishes all the same.
    stored_and_live(standins, state)
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    during, sent = signaller(standins, first=signal.SIGTERM)
    result = killed_by(into_gone_reader(run_binary, state, during=during), signal.SIGTERM)
    result.check(state.token() == standins.refresh_tokens.latest, "the new token is on disk")
    check_renews_with_no_code(run_binary, state, standins)


def test_a_second_sigint_ends_at_once(standins, run_binary, protocol, state):
    stored = stored_and_live(standins, state)
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    during, sent = signaller(standins, first=signal.SIGINT, on_stopping=(signal.SIGINT,))
    result = killed_by(remember(run_binary, state, during=during), signal.SIGINT)
    result.check_stdout(stopping_line(state, signal.SIGINT))
    result.check(result.ended - sent[-1] < 0.5, "ended at once")
    result.check(state.file.read_bytes() == stored, "nothing written")


def test_a_signal_while_a_poll_is_out_ends_after_its_answer(standins, run_binary, protocol, state):
    # The person is still at the browser: the pending answer ends the run,
    # with no second poll and nothing on disk.
    standins.script(TOKEN, slow(lambda r: pending_answer(), 2.0))
    during, sent = signaller(standins, first=signal.SIGINT)
    result = killed_by(remember(run_binary, state, during=during), signal.SIGINT)
    result.check_stdout(INSTRUCTIONS + stopping_line(state, signal.SIGINT))
    [poll] = result.requests_to(TOKEN)
    result.check(result.ended - poll.time < 2.6, "ended with the pending answer")
    result.check(not state.file.exists() and state.listing() in ([], ["session.lock"]),
                 f"left {state.listing()}")


def test_a_signal_while_the_first_sign_in_is_answered_saves_it(standins, run_binary, protocol,
                                                              state):
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    during, sent = signaller(standins, first=signal.SIGTERM)
    result = killed_by(remember(run_binary, state, during=during), signal.SIGTERM)
    result.check_stdout(INSTRUCTIONS + stopping_line(state, signal.SIGTERM) + AUTHENTICATED)
    result.check(state.file.exists() and state.token() == REFRESH_TOKEN, "the session is on disk")
    check_renews_with_no_code(run_binary, state, standins)


OUTSIDE = {
    # No session at stake: the signal ends the run at once, as it always did.
    "a plain run's poll": ([], TOKEN, lambda standins: slow(lambda r: pending_answer(), 2.0)),
    "between polls": (["--remember"], TOKEN, lambda standins: lambda r: pending_answer()),
    "the Xbox exchanges": (["--remember"], USER_AUTH,
                           lambda standins: lambda r: standins.defaults[USER_AUTH](r).but(
                               delay=2.0)),
}


@pytest.mark.parametrize("args, route, answer", OUTSIDE.values(), ids=OUTSIDE)
def test_outside_the_window_a_signal_ends_the_run_at_once(standins, run_binary, protocol, state,
                                                         args, route, answer):
    standins.script(route, answer(standins))
    during, sent = signaller(standins, first=signal.SIGINT, after=0.3 if route == TOKEN else 0.5,
                             route=route)
    result = killed_by(remember(run_binary, state, args=args, during=during), signal.SIGINT)
    result.check(result.ended - sent[0] < 0.5, "ended at once")
    result.check(b"stopping" not in result.stdout, "no stopping line")
    result.check(state.listing() in ([], ["session", "session.lock"]), f"left {state.listing()}")


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: signal.Signals(n).name)
def test_a_signal_before_the_grant_goes_ends_the_run_at_once(standins, run_binary, protocol,
                                                            state, number):
    # The grant's connection is still being made (its TLS handshake never
    # answered): nothing is at stake yet, so nothing is held.
    stored = stored_and_live(standins, state)
    standins.host(IDENTITY_HOST, stall_handshake=True)
    sent = []

    def during(proc, chunks):
        deadline = time.monotonic() + 20
        while not standins.connections and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.5)  # the tunnel is up, the ClientHello unanswered
        proc.send_signal(number)
        sent.append(time.monotonic())

    result = killed_by(remember(run_binary, state, during=during), number)
    result.check(bool(sent) and result.ended - sent[0] < 0.5, "ended at once")
    result.check_stdout(b"")
    result.check(not result.requests, "no request went")
    result.check(state.file.read_bytes() == stored, "the session byte for byte")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")


HOLD_BOUND = 20  # seconds a held exchange may go on after the signal


@pytest.mark.slow
def test_a_held_exchange_ends_within_its_bound(standins, run_binary, protocol, state):
    # The answer trickles in a byte every 5 s, each inside the 60 s the next
    # piece may take: only the hold's own bound ends it, long before a
    # service manager's stop timeout would kill the run inside the window.
    stored_and_live(standins, state)
    standins.script(TOKEN, lambda r: standins.defaults[TOKEN](r).but(trickle=0.2))
    during, sent = signaller(standins, first=signal.SIGTERM, after=0.5)
    result = killed_by(remember(run_binary, state, during=during, timeout=60), signal.SIGTERM)
    held = result.ended - sent[0]
    result.check(HOLD_BOUND - 0.5 < held < HOLD_BOUND + 3, f"held {held:.1f} s")
    result.check_stdout(
        stopping_line(state, signal.SIGTERM)
        + error_line(POLL_ERROR, TOKEN, f"no whole answer within {HOLD_BOUND} s of SIGTERM")
        + state.line("kept"))
    result.check(not result.requests_to(USER_AUTH), "no Xbox exchange")


@pytest.mark.traced
@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: signal.Signals(n).name)
def test_a_signal_during_a_slow_save_lets_the_save_finish(standins, run_binary, protocol, state,
                                                          number):
    # strace holds each fsync of the save for a second and a half, as a slow
    # file system would; the signal comes during the first.
    stored_and_live(standins, state)
    arrived = threading.Event()
    standins.on_request.append(lambda r: r.route == TOKEN and arrived.set())

    def during(proc, chunks):
        if arrived.wait(20) and (child := child_of(proc)) is not None:
            time.sleep(1.0)
            os.kill(child, number)

    strace = ["/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
              "-e", "inject=fsync:delay_enter=1500000"]
    # Under faketime strace's own delay would read the faked clock and never
    # end: strace runs on the real one and hands libfaketime to the program.
    if preload := faked_clock().get("LD_PRELOAD"):
        strace = ["/usr/bin/env", "-u", "LD_PRELOAD", *strace, "-E", f"LD_PRELOAD={preload}"]
    result = remember(run_binary, state, program=strace[0], during=during,
                      args=[*strace[1:], program_path(), "--remember"])
    killed_by(result, number)  # strace ends as its tracee did
    result.check(state.token() == standins.refresh_tokens.latest, "the new token is on disk")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
    # Nothing was on the wire to wake the run: the line comes once it is saved.
    result.check_stdout(stopping_line(state, number) + AUTHENTICATED)
    result.check(not result.requests_to(USER_AUTH), "no Xbox exchange")
    check_renews_with_no_code(run_binary, state, standins)


def test_as_the_first_process_of_a_container_it_still_stops(standins, run_binary, protocol,
                                                            state):
    # PID 1 of a namespace ignores a signal's default action: the run ends
    # with the status the signal would have given instead of going on.
    if program_kind() == "emulated":
        pytest.skip("under qemu-user the emulator is the first process and takes the signal")
    stored_and_live(standins, state)
    standins.script(TOKEN, slow(standins.defaults[TOKEN]))
    arrived = threading.Event()
    standins.on_request.append(lambda r: r.route == TOKEN and arrived.set())

    def during(proc, chunks):
        if arrived.wait(20) and (child := child_of(proc)) is not None:
            time.sleep(1.0)
            os.kill(child, signal.SIGTERM)

    result = remember(run_binary, state, program="/usr/bin/unshare", during=during,
                      args=["--pid", "--fork", "--", program_path(), "--remember"])
    result.check_exit(128 + signal.SIGTERM)
    result.check_stdout(stopping_line(state, signal.SIGTERM) + AUTHENTICATED)
    result.check(not result.requests_to(USER_AUTH), "no Xbox exchange")
    check_renews_with_no_code(run_binary, state, standins)


# (the run's options, the answer its polls get): the polls of a plain run and
# of a --remember run, where no session is at stake between them.
POLLING = {"a plain run": [], "--remember": ["--remember"]}


@pytest.mark.parametrize("number", SIGNALS, ids=lambda n: signal.Signals(n).name)
@pytest.mark.parametrize("args", POLLING.values(), ids=POLLING)
def test_as_the_first_process_a_signal_while_it_polls_ends_it(standins, run_binary, protocol,
                                                             state, args, number):
    # The kernel drops a signal PID 1 has no handler for: without one of its
    # own the run would poll on until the code ran out.
    if program_kind() == "emulated":
        pytest.skip("under qemu-user the emulator is the first process and takes the signal")
    if os.geteuid() != 0:
        pytest.skip("a PID namespace of its own (unshare --pid) needs root")
    standins.script(TOKEN, pending_answer())
    polls = []
    standins.on_request.append(lambda r: r.route == TOKEN and polls.append(r.time))
    sent = []

    def during(proc, chunks):
        deadline = time.monotonic() + 20
        while not polls and time.monotonic() < deadline:
            time.sleep(0.01)
        if (child := child_of(proc)) is not None:
            time.sleep(0.3)
            os.kill(child, number)
            sent.append(time.monotonic())

    result = remember(run_binary, state, program="/usr/bin/unshare", during=during, timeout=30,
                      args=["--pid", "--fork", "--mount-proc", "--", program_path(), *args])
    result.check(bool(sent), "the signal was sent")
    result.check_exit(128 + number).check_stdout(INSTRUCTIONS)
    result.check(result.ended - sent[0] < 1.5, "ended at once")
    result.check(state.listing() == [], f"left {state.listing()}")
