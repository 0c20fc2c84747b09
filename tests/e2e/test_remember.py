"""--remember and --forget through the real binary: the stored session, its
renewal with the refresh grant, and every way a stored file or its renewal
can go wrong.

Every run has its own HOME and XDG_STATE_HOME in the test's temporary
directory (stored_session.State), and every run is checked for tokens on its
output (stored_session.remember).
"""

import datetime
import json
import os
import resource
import shlex
import signal
import subprocess
import sys
import threading
import time

import pytest

from checked_signin import check_stdout, normalise, poll_error, RESET
from json_events import as_default_mode, events
from standins import (
    DEVICE_CODE, IDENTITY_HOST, REFRESH_TOKEN, TOKEN, TRACE_ID, USER_AUTH, Answer, program_path,
    refresh_refusal, token_answer,
)
from standins.expected import (
    AUTHENTICATED, CLIENT_ID, GONE_MEANWHILE, HAPPY, INSTRUCTIONS, LOGIN_LINE, NO_LOCATION,
    NO_REFRESH_TOKEN, POLL_ERROR, RENEWED, SAVED_AT, SESSION_MEMBERS, check_request_head,
    chmod_advice, dir_link_advice, dir_owner_advice, lock_timeout, message_line, no_token_line,
    other_owner_advice, refresh_body, refresh_form, remove_link_advice, rm_advice, rmdir_advice,
    user_agent_of,
)
from stored_session import (
    NOBODY, State, as_user, at_once, check_no_token, open_root, remember, renewal_bound, with_umask,
)

STALE = f"stale-{REFRESH_TOKEN}"  # one the stand-ins never issued
# What a failed save after a renewal adds to its reason.
TOKEN_REPLACED = ("; the identity platform has replaced the stored token, so the next run will "
                  "need a code")


@pytest.fixture
def state(tmp_path):
    return State(tmp_path)


def check_no_exchange(result):
    result.check(not result.connections and not result.requests, "no exchange at all")


def check_saved(result, state, token):
    """The file holds exactly the members, in order, with this token; private."""
    members = state.members()
    result.check([k for k, _ in members] == SESSION_MEMBERS, f"members {members}")
    value = dict(members)
    result.check(value["version"] == 1 and value["client_id"] == CLIENT_ID
                 and value["identity_host"] == IDENTITY_HOST, f"stored {value}")
    result.check(value["refresh_token"] == token, f"stored token {value['refresh_token']!r}, "
                 f"expected {token!r}")
    saved_at = value["saved_at"]
    result.check(SAVED_AT.fullmatch(saved_at), f"saved_at {saved_at!r}")
    when = datetime.datetime.strptime(saved_at, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc)
    age = datetime.datetime.now(datetime.timezone.utc) - when
    result.check(datetime.timedelta(seconds=-2) < age < datetime.timedelta(seconds=60),
                 f"saved_at {saved_at} is not now")
    result.check(state.file.stat().st_mode & 0o777 == 0o600, "the file is 0600")
    result.check(state.dir.stat().st_mode & 0o777 == 0o700, "its directory is 0700")
    result.check(state.listing() == ["session", "session.lock"],
                 f"the directory holds {state.listing()}")


def check_renewed_with(result, protocol, token):
    """One refresh grant with this token, as a form with the poll's headers; no code."""
    result.check(not result.requests_to(DEVICE_CODE), "no device-code request")
    [grant] = result.requests_to(TOKEN)
    result.check(grant.form() == refresh_form(token), f"refresh form {grant.form()}")
    result.check(grant.body == refresh_body(token), f"refresh body {grant.body!r}")
    check_request_head(result, grant, protocol, user_agent_of(result))


# The first run and the renewals ---------------------------------------------------

def test_first_run_prints_what_a_plain_run_prints_and_saves_before_the_xbox_exchanges(
        standins, run_binary, protocol, state):
    # At the first Xbox Live request the session is already on disk: a later
    # failure does not cost the sign-in.
    on_disk = []
    standins.on_request.append(
        lambda r: r.route == USER_AUTH and on_disk.append(state.file.exists()))
    result = remember(run_binary, state).check_exit(0).check_stdout(HAPPY)
    result.check(on_disk == [True], "saved before user authentication")
    check_saved(result, state, REFRESH_TOKEN)


def test_the_sessions_directory_is_all_it_writes(standins, run_binary, state, tmp_path):
    # A fresh working directory and TMPDIR too: nothing lands there either.
    standins.use_protocol("h2")
    work, tmp = tmp_path / "work", tmp_path / "tmp"
    work.mkdir()
    tmp.mkdir()
    for _ in range(2):  # the first run saves, the second renews
        in_work = ["-c", 'cd "$0" && exec "$@"', work, program_path().resolve(), "--remember"]
        remember(run_binary, state, env={"TMPDIR": tmp}, program="/bin/sh",
                 args=in_work).check_exit(0)
    made = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
    assert made == ["home", "state", "state/kr-signin", "state/kr-signin/session",
                    "state/kr-signin/session.lock", "tmp", "work"], made


def test_renewal_needs_no_code_and_rotation_is_followed(standins, run_binary, protocol, state):
    remember(run_binary, state).check_exit(0)
    for _ in range(2):
        sent = state.token()
        result = remember(run_binary, state).check_exit(0).check_stdout(RENEWED)
        check_renewed_with(result, protocol, sent)
        result.check(standins.refresh_tokens.redeemed[-1] == sent, "the stand-in redeemed it")
        check_saved(result, state, standins.refresh_tokens.latest)
        result.check(state.token() != sent, "a new token replaced the used one")
    result.check(len(standins.refresh_tokens.issued) == 3, "three runs, three tokens")


def test_an_answer_without_a_refresh_token_keeps_the_stored_one(
        standins, run_binary, protocol, state):
    stored = state.write_session(REFRESH_TOKEN)
    standins.refresh_tokens.issue()  # REFRESH_TOKEN is live
    answer = json.loads(token_answer().body)
    del answer["refresh_token"]
    standins.script(TOKEN, Answer.json(answer))
    result = remember(run_binary, state).check_exit(0).check_stdout(RENEWED)
    check_renewed_with(result, protocol, REFRESH_TOKEN)
    result.check(state.file.read_bytes() == stored, "the file is as it was")


def test_a_used_token_is_refused_and_the_code_sign_in_saves_anew(
        standins, run_binary, protocol, state):
    # The stand-in rotates: the first run's token is spent once the second ran.
    remember(run_binary, state).check_exit(0)
    first = state.file.read_bytes()
    remember(run_binary, state).check_exit(0)
    state.write(first)
    result = remember(run_binary, state).check_exit(0)
    reason = ("invalid_grant: AADSTS70000: The provided value for the 'refresh_token' is not "
              f"valid. The refresh token was already used. (trace id {TRACE_ID})")
    result.check_stdout(state.line("discarded", reason) + HAPPY)
    grants = result.requests_to(TOKEN)
    result.check([g.form() for g in grants][:1] == [refresh_form(REFRESH_TOKEN)],
                 "the refresh grant first")
    result.check(len(result.requests_to(DEVICE_CODE)) == 1, "then the code")
    check_saved(result, state, standins.refresh_tokens.latest)


@pytest.mark.parametrize("error", ["invalid_grant", "interaction_required", "consent_required",
                                   "invalid_client", "unauthorized_client"])
def test_a_session_the_identity_platform_ended_falls_back_to_the_code(
        standins, run_binary, protocol, state, error):
    state.write_session(STALE)
    description = f"AADSTS50076: ended.\r\nTrace ID: {TRACE_ID}\r\nCorrelation ID: c"
    standins.script(TOKEN, refresh_refusal(error, description),
                    then=standins.defaults[TOKEN])
    result = remember(run_binary, state).check_exit(0)
    reason = f"{error}: AADSTS50076: ended. (trace id {TRACE_ID})"
    result.check_stdout(state.line("discarded", reason) + HAPPY)
    check_saved(result, state, standins.refresh_tokens.latest)


# An outage keeps the session, byte for byte.
HTML = b"<html><body><h1>Bad gateway</h1></body></html>"
BUSY = ("AADSTS90033: A transient error has occurred. Please try again.\r\n"
        f"Trace ID: {TRACE_ID}\r\nCorrelation ID: c")
OUTAGES = {
    "connection reset": (Answer(fault="reset"), poll_error(RESET)),
    "503 with a page": (Answer(status=503, body=HTML, headers=[("Content-Type", "text/html")]),
                        no_token_line("503 Service Unavailable")),
    "500 with an OAuth error": (refresh_refusal("server_error", "boom", status=500),
                                message_line(POLL_ERROR, "server_error: boom")),
    "temporarily_unavailable": (
        refresh_refusal("temporarily_unavailable", BUSY),
        message_line(POLL_ERROR, "temporarily_unavailable: AADSTS90033: A transient error has "
                     f"occurred. Please try again. (trace id {TRACE_ID})")
        + message_line(POLL_ERROR, "the identity platform is busy; try again in a few minutes")),
    "a proxy's page with 200": (Answer(body=HTML, headers=[("Content-Type", "text/html")]),
                                no_token_line("200 OK")),
    "400 naming no error": (Answer.json({"message": "nope"}, status=400),
                            no_token_line("400 Bad Request")),
    # A throttle, whatever error its body names.
    "429 invalid_grant": (refresh_refusal("invalid_grant", "slow", status=429,
                                          headers=[("Retry-After", "30")]),
                          message_line(POLL_ERROR, "invalid_grant: slow")),
}


@pytest.mark.parametrize("answer, lines", OUTAGES.values(), ids=OUTAGES)
def test_an_outage_keeps_the_file_byte_for_byte(standins, run_binary, protocol, state, answer,
                                                lines):
    stored = state.write_session(STALE)
    standins.script(TOKEN, answer)
    result = remember(run_binary, state).check_exit(1)
    check_stdout(result, normalise(lines) + state.line("kept"))
    result.check(len(result.requests) == 1 and result.requests_to(TOKEN), "the grant alone")
    result.check(state.file.read_bytes() == stored, "the file is as it was")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")


ECHOES = {
    # A service that quotes the request in its error texts.
    "in the description": lambda r: refresh_refusal("invalid_grant", "got " + r.body.decode()),
    "in the error": lambda r: refresh_refusal(r.body.decode(), "d"),
    "in an outage's description": lambda r: refresh_refusal(
        "temporarily_unavailable", "got " + r.body.decode()),
    "in the status line": lambda r: Answer(status=503, reason="got " + r.body.decode()),
}


@pytest.mark.parametrize("echo", ECHOES.values(), ids=ECHOES)
def test_the_refresh_token_is_not_printed_even_when_echoed_back(
        standins, run_binary, protocol, state, echo):
    for args in (["--remember"], ["--json", "--remember"]):
        state.write_session(STALE)
        standins.script(TOKEN, echo, then=standins.defaults[TOKEN])
        result = remember(run_binary, state, args=args)
        result.check(result.exit_code in (0, 1), "the run ended by itself")
        # HTTP/2 has no reason phrase to echo in.
        if protocol == "http/1.1" or echo is not ECHOES["in the status line"]:
            result.check(b"[refresh token]" in result.stdout, "the token's place is marked")


# Stored files that are not sessions of this build, or not safe -------------------

IGNORED = {
    "not JSON": (b"{not json", "it is not a JSON object"),
    "an array": (b"[1]", "it is not a JSON object"),
    "empty": (b"", "it is not a JSON object"),
    "no version": ({"client_id": CLIENT_ID, "refresh_token": STALE}, "it has no version number"),
    "version 2": ({"version": 2, "client_id": CLIENT_ID, "identity_host": IDENTITY_HOST,
                   "refresh_token": STALE}, "it has version 2, not 1"),
    "another client id": ({"version": 1, "client_id": "11111111-2222-3333-4444-555555555555",
                           "identity_host": IDENTITY_HOST, "refresh_token": STALE},
                          "it was saved by another build (another client id)"),
    "another identity host": ({"version": 1, "client_id": CLIENT_ID,
                               "identity_host": "login.example", "refresh_token": STALE},
                              "it was saved by another build (another identity host)"),
    "no refresh token": ({"version": 1, "client_id": CLIENT_ID, "identity_host": IDENTITY_HOST},
                         "it holds no refresh token"),
    "an empty refresh token": ({"version": 1, "client_id": CLIENT_ID,
                                "identity_host": IDENTITY_HOST, "refresh_token": ""},
                               "it holds no refresh token"),
}


@pytest.mark.parametrize("content, reason", IGNORED.values(), ids=IGNORED)
def test_a_file_of_another_kind_is_ignored_and_replaced(standins, run_binary, protocol, state,
                                                        content, reason):
    state.write(content)
    result = remember(run_binary, state).check_exit(0)
    result.check_stdout(state.line("ignored", reason) + HAPPY)
    result.check(not [r for r in result.requests_to(TOKEN) if ("grant_type", "refresh_token")
                      in r.form()], "no refresh grant")
    check_saved(result, state, REFRESH_TOKEN)


def unsafe_cases():
    """(id, arrange(state, token), reason, advice(state)); the ones that group
    and other bits cause are the only ones --forget does not refuse."""
    def mode(bits):
        def arrange(state, token):
            state.write_session(token)
            state.file.chmod(bits)
        return arrange, f"group or others may access it (mode {bits:04o})", \
            lambda s: chmod_advice(s.file)

    def file_link(state, token):
        state.write_session(token)
        target = state.home / "elsewhere"
        state.file.rename(target)
        state.file.symlink_to(target)

    def dir_link(state, token):
        real = state.home / "real-dir"
        real.mkdir(mode=0o700)
        state.dir.symlink_to(real)
        state.write_session(token)

    def owner(path_of):
        # Every path of it, as a run of root with another user's HOME finds
        # that user's session.
        def arrange(state, token):
            state.write_session(token)
            for path in path_of(state):
                os.chown(path, NOBODY, NOBODY)
        return arrange

    def directory(state, token):
        state.file.mkdir(mode=0o700, parents=True)

    def fifo(state, token):
        state.dir.mkdir(mode=0o700, parents=True)
        os.mkfifo(state.file, 0o600)

    yield "group-readable", *mode(0o640)
    yield "others-readable", *mode(0o604)
    yield "group-executable", *mode(0o610)
    yield "a symbolic link", file_link, "it is a symbolic link", lambda s: remove_link_advice(s.file)
    yield "its directory a symbolic link", dir_link, "its directory is a symbolic link", \
        lambda s: dir_link_advice(s.dir)
    yield "another user's", owner(lambda s: [s.file]), "it is owned by another user", \
        lambda s: other_owner_advice(s.file, NOBODY)
    yield "in another user's directory", owner(lambda s: [s.dir, s.file]), \
        "its directory is owned by another user", lambda s: dir_owner_advice(NOBODY)
    yield "a directory", directory, "it is a directory", lambda s: rmdir_advice(s.file)
    yield "a FIFO", fifo, "it is not a regular file", lambda s: rm_advice(s.file)


UNSAFE = list(unsafe_cases())
UNSAFE_IDS = [c[0] for c in UNSAFE]


def entries(state):
    return {p.name: (p.lstat().st_mode, p.lstat().st_uid, p.lstat().st_ino)
            for p in state.dir.iterdir()}


@pytest.mark.parametrize("arrange, reason, advice", [c[1:] for c in UNSAFE], ids=UNSAFE_IDS)
def test_an_unsafe_file_is_refused_with_no_exchange(standins, run_binary, protocol, state,
                                                    arrange, reason, advice):
    arrange(state, STALE)
    before = entries(state)
    result = remember(run_binary, state).check_exit(1)
    result.check_stdout(state.line("refused", reason, advice(state)))
    check_no_exchange(result)
    after = entries(state)
    result.check(before == after, f"the directory changed: {before} -> {after}")


def followed(result, advice, state, run_binary):
    """Does what the advice says, literally: the command after "run "; a run
    "as that user" is the next run itself. Returns the next run."""
    command = advice.removeprefix("run ")
    result.check(command != advice, f"advice {advice!r} names no command")
    if command.startswith("kr-signin as that user (uid "):
        uid = int(command.split("(uid ")[1].split(")")[0])
        program, args = as_user(uid, [program_path(), "--remember"])
        return remember(run_binary, state, program=program, args=args)
    for end in (" to ", " if ", " or "):
        command = command.split(end)[0]
    done = subprocess.run(shlex.split(command), capture_output=True)
    result.check(done.returncode == 0, f"{command!r} failed: {done.stderr!r}")
    return remember(run_binary, state)


@pytest.mark.parametrize("arrange, reason, advice", [c[1:] for c in UNSAFE], ids=UNSAFE_IDS)
def test_each_refusals_advice_followed_literally_fixes_it(standins, run_binary, protocol,
                                                         arrange, reason, advice):
    with open_root(standins) as (root, ca):
        state = State(root)
        for d in (state.home, state.state_home):
            d.chmod(0o755)  # so another user reaches their own directory below
        live = standins.refresh_tokens.issue()
        arrange(state, live)
        outside = {p: p.read_bytes() for p in state.home.rglob("*") if p.is_file()}
        line = state.line("refused", reason, advice(state))
        refused = remember(run_binary, state, env=ca).check_exit(1).check_stdout(line)
        after = followed(refused, advice(state), state, lambda e, **k: run_binary({**ca, **e}, **k))
        # The stored session still counts where the advice kept it; a removed
        # one means a sign-in with the code.
        after.check_exit(0).check_stdout(RENEWED if "chmod" in line.decode()
                                         or "as that user" in line.decode() else HAPPY)
        for path, data in outside.items():
            after.check(path.read_bytes() == data, f"{path} changed")


@pytest.mark.parametrize("arrange, reason, advice", [c[1:] for c in UNSAFE], ids=UNSAFE_IDS)
def test_forget_refuses_what_remember_refuses_and_removes_a_file_of_ones_own(
        standins, run_binary, state, arrange, reason, advice):
    # Root included: another user's session is not root's to forget.
    arrange(state, STALE)
    before = entries(state)
    targets = {p: p.read_bytes() for p in state.home.rglob("*") if p.is_file()}
    refused = remember(run_binary, state).check_exit(1)
    forget = remember(run_binary, state, args=["--forget"])
    check_no_exchange(forget)
    if reason.startswith("group or others"):
        forget.check_exit(0).check_stdout(state.line("forgotten"))
        forget.check(state.listing() == ["session.lock"], f"left {state.listing()}")
        return
    forget.check_exit(1).check_stdout(refused.stdout)
    after = entries(state)
    after.pop("session.lock", None)  # a lock file holds nothing
    forget.check(before == after, f"the directory changed: {before} -> {after}")
    for path, data in targets.items():
        forget.check(path.read_bytes() == data, f"{path} changed")


# --forget, the places, the options ------------------------------------------------

def test_forget_twice(standins, run_binary, protocol, state):
    remember(run_binary, state).check_exit(0)
    lock = state.lock.stat().st_ino
    state.dir.joinpath("session.new").write_bytes(b"{}")  # what a killed save leaves
    first = remember(run_binary, state, args=["--forget"]).check_exit(0)
    first.check_stdout(state.line("forgotten"))
    check_no_exchange(first)
    # The lock file stays: every run locks the same file.
    first.check(state.listing() == ["session.lock"], f"left {state.listing()}")
    first.check(state.lock.stat().st_ino == lock, "the same lock file")
    second = remember(run_binary, state, args=["--forget"]).check_exit(0)
    second.check_stdout(state.line("nothing_stored"))
    check_no_exchange(second)


WHERE = {
    # XDG_STATE_HOME when absolute, else HOME's .local/state.
    "XDG_STATE_HOME": (lambda s: {}, lambda s: s.state_home / "kr-signin"),
    "XDG_STATE_HOME empty": (lambda s: {"XDG_STATE_HOME": ""},
                             lambda s: s.home / ".local/state/kr-signin"),
    "XDG_STATE_HOME relative": (lambda s: {"XDG_STATE_HOME": "state"},
                                lambda s: s.home / ".local/state/kr-signin"),
    "XDG_STATE_HOME unset": (lambda s: {"XDG_STATE_HOME": None},
                             lambda s: s.home / ".local/state/kr-signin"),
}


@pytest.mark.parametrize("env, where", WHERE.values(), ids=WHERE)
def test_where_the_session_is_kept(standins, run_binary, state, env, where):
    standins.use_protocol("h2")
    remember(run_binary, state, env=env(state)).check_exit(0).check_stdout(HAPPY)
    directory = where(state)
    assert sorted(p.name for p in directory.iterdir()) == ["session", "session.lock"]
    # Every directory it made is private.
    top = state.state_home if directory.is_relative_to(state.state_home) else state.home
    made = directory
    while made != top:
        assert made.stat().st_mode & 0o777 == 0o700, made
        made = made.parent


NOWHERE = {
    "both unset": {"HOME": None, "XDG_STATE_HOME": None},
    "both relative": {"HOME": "home", "XDG_STATE_HOME": "state"},
    "both empty": {"HOME": "", "XDG_STATE_HOME": ""},
}


@pytest.mark.parametrize("args", [["--remember"], ["--json", "--remember"], ["--forget"]],
                         ids=" ".join)
@pytest.mark.parametrize("env", NOWHERE.values(), ids=NOWHERE)
def test_nowhere_to_keep_a_session(standins, run_binary, state, args, env):
    result = remember(run_binary, state, args=args, env=env).check_exit(1)
    if "--json" in args:
        result.check(events(result) == [{"event": "session", "action": "no_location",
                                         "reason": NO_LOCATION}], "one event")
    else:
        result.check_stdout(message_line("Session", "nowhere to keep a session: " + NO_LOCATION))
    check_no_exchange(result)


@pytest.mark.parametrize("args", [[], ["--json"], ["--remember", "--remember"],
                                  ["--remember", "--forget"], ["--forget", "--json"],
                                  ["--json", "--forget"], ["--remember", "--json", "--json"],
                                  ["--json", "--remember", "x"], ["--Remember"], ["--forget="],
                                  ["--renew", ""], ["--status", "--status"],
                                  ["--renew", "--remember"], ["--json", "--status", "--json"],
                                  ["--Renew"], ["--status="], ["--renew", "--forget"]],
                         ids=repr)
def test_other_runs_leave_no_file(standins, run_binary, state, args):
    # The plain run's contract: stateless, whatever the environment offers.
    standins.use_protocol("h2")
    result = remember(run_binary, state, args=args).check_exit(0)
    if "--json" not in args or len(args) > 1:
        result.check_stdout(HAPPY)
    left = [str(p) for d in (state.home, state.state_home) for p in d.rglob("*")]
    result.check(not left, f"files made: {left}")


def test_no_refresh_token_in_the_first_answer(standins, run_binary, protocol, state):
    standins.script(TOKEN, Answer.json({"token_type": "bearer", "access_token": "access-token"}))
    result = remember(run_binary, state).check_exit(1)
    result.check_stdout(INSTRUCTIONS + AUTHENTICATED + state.line("not_saved", NO_REFRESH_TOKEN)
                        + LOGIN_LINE)
    result.check(not state.dir.exists(), "nothing made")


# --json --------------------------------------------------------------------------

def session_event(state, action, reason=None):
    event = {"event": "session", "action": action, "path": str(state.file)}
    if reason is not None:
        event["reason"] = reason
    return event


@pytest.mark.parametrize("args", [["--json", "--remember"], ["--remember", "--json"]], ids=" ".join)
def test_json_events(standins, run_binary, protocol, state, args):
    first = remember(run_binary, state, args=args).check_exit(0)
    kinds = [(e["event"], e.get("action")) for e in events(first)]
    first.check(kinds == [("code", None), ("authenticated", None), ("session", "saved"),
                          ("login", None)], f"first run {kinds}")
    first.check(events(first)[2] == session_event(state, "saved"), "saved event")
    first.check(as_default_mode(events(first)) == HAPPY, "the same run as text")

    renewal = remember(run_binary, state, args=args).check_exit(0)
    got = events(renewal)
    renewal.check(got[:3] == [session_event(state, "used"), {"event": "authenticated"},
                              session_event(state, "replaced")], f"renewal {got}")
    renewal.check(as_default_mode(got) == RENEWED, "the same run as text")

    standins.script(TOKEN, Answer(status=503))
    kept = remember(run_binary, state, args=args).check_exit(1)
    got = events(kept)
    kept.check(got[-1] == session_event(state, "kept") and got[0]["event"] == "error",
               f"outage {got}")

    state.file.chmod(0o644)
    refused = remember(run_binary, state, args=args).check_exit(1)
    want = session_event(state, "refused", "group or others may access it (mode 0644)")
    want["advice"] = chmod_advice(state.file)
    refused.check(events(refused) == [want], "refused")


# Many at once, and disks that fail ------------------------------------------------

def test_twenty_renewals_at_once_each_take_the_last_token(standins, run_binary, state):
    standins.use_protocol("h2")
    remember(run_binary, state).check_exit(0)
    for result in at_once(run_binary, [(state, ["--remember"])] * 20):
        # A run that waits over a second for the others' lock says so first.
        waited = state.line("waiting")
        result.check_exit(0).check(result.stdout in (RENEWED, waited + RENEWED),
                                   f"a renewal, after at most the waiting line: {result.stdout!r}")
    grants = standins.requests(TOKEN)[1:]
    sent = [dict(g.form())["refresh_token"] for g in grants]
    assert not standins.requests(DEVICE_CODE)[1:], "no code asked for"
    assert len(sent) == 20 and len(set(sent)) == 20, sent
    assert sent == standins.refresh_tokens.redeemed, "each sent the token the one before saved"
    assert state.token() == standins.refresh_tokens.latest
    assert state.listing() == ["session", "session.lock"]


def held_renewal(standins, run_binary, state, seconds):
    """Starts a renewal whose refresh grant the stand-in answers only after
    `seconds`; returns once the grant has arrived, with a join() that gives the
    renewal's result."""
    standins.script(TOKEN, lambda r: standins.defaults[TOKEN](r).but(delay=seconds))
    before = len(standins.requests(TOKEN))
    results = []
    thread = threading.Thread(target=lambda: results.append(remember(run_binary, state)))
    thread.start()
    deadline = time.monotonic() + 10
    while len(standins.requests(TOKEN)) == before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert len(standins.requests(TOKEN)) > before, "the renewal sent its grant"

    def join():
        thread.join()
        return results[0]
    return join


def test_forget_during_a_renewal_waits_for_it_and_the_session_stays_gone(
        standins, run_binary, protocol, state):
    remember(run_binary, state).check_exit(0)
    lock = state.lock.stat().st_ino
    renewal = held_renewal(standins, run_binary, state, 2.5)
    forget = remember(run_binary, state, args=["--forget"]).check_exit(0)
    forget.check_stdout(state.line("waiting") + state.line("forgotten"))
    waited = forget.since_start(forget.time_of(state.line("waiting")))
    forget.check(0.9 < waited < 2.0, f"the waiting line after {waited:.2f} s")
    renewal().check_exit(0).check_stdout(RENEWED)
    assert not state.file.exists(), "the renewal's save did not come back after --forget"
    assert state.listing() == ["session.lock"], state.listing()
    assert state.lock.stat().st_ino == lock, "every run locked the same file"


def test_a_renewal_does_not_bring_back_a_session_removed_while_it_ran(
        standins, run_binary, protocol, state):
    # As a --forget that took no lock, or an rm, would leave it.
    remember(run_binary, state).check_exit(0)
    renewal = held_renewal(standins, run_binary, state, 1.0)
    state.file.unlink()
    result = renewal().check_exit(1)
    lines = result.stdout.splitlines(keepends=True)
    result.check(sorted(lines) == sorted([AUTHENTICATED, LOGIN_LINE,
                                          state.line("not_saved", GONE_MEANWHILE)]),
                 "signed in, and said the session is not kept")
    assert not state.file.exists(), "nothing written back"
    assert state.listing() == ["session.lock"], state.listing()


@pytest.fixture
def stopped_lock_holders():
    """hold(state): a process holding that state's lock, stopped (as by
    SIGSTOP, a hung file system or a debugger)."""
    holders = []

    def hold(state):
        state.dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        state.lock.touch(mode=0o600)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\n"
             "f = open(sys.argv[1], 'r+'); fcntl.flock(f, fcntl.LOCK_EX); print(flush=True)\n"
             "time.sleep(600)", str(state.lock)], stdout=subprocess.PIPE)
        holders.append(holder)
        holder.stdout.readline()
        os.kill(holder.pid, signal.SIGSTOP)

    yield hold
    for holder in holders:
        holder.kill()
        holder.wait()


@pytest.mark.slow
def test_a_stopped_run_holding_the_lock_is_waited_for_sixty_seconds_and_no_more(
        standins, run_binary, state, tmp_path, stopped_lock_holders):
    # A renewal, --forget and --json --remember wait before any exchange; a
    # first run waits after its code sign-in, to save.
    stored = state.write_session(STALE)
    stopped_lock_holders(state)
    fresh = State(tmp_path / "fresh")
    stopped_lock_holders(fresh)
    lock = str(state.lock)
    given_up = message_line("Session", lock_timeout(lock))
    runs = {(state, "--remember"): state.line("waiting") + given_up,
            (state, "--forget"): state.line("waiting") + given_up,
            (state, "--json", "--remember"): None,
            (fresh, "--remember"): None}
    results = {}

    def one(key):
        results[key] = remember(run_binary, key[0], args=key[1:], timeout=75, allow_timeout=True)

    threads = [threading.Thread(target=one, args=(key,)) for key in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for key, text in runs.items():
        result = results[key].check_exit(1)
        started = result.started
        if key[0] is fresh:
            # Signed in, then waited to save, gave up and went on.
            result.check(sorted(result.stdout.splitlines(keepends=True)) == sorted(
                [INSTRUCTIONS, AUTHENTICATED, fresh.line("waiting"),
                 fresh.line("save_failed", lock_timeout(fresh.lock)), LOGIN_LINE]),
                "the sign-in, the wait and the save given up")
            started = result.requests_to(TOKEN)[-1].ended
            waiting = fresh.line("waiting")
            result.check(not fresh.file.exists(), "nothing saved")
        elif text is None:
            result.check(events(result) == [
                {"event": "session", "action": "waiting", "path": lock},
                {"event": "session", "action": "lock_failed", "path": lock,
                 "reason": lock_timeout(lock)}], "waiting, then given up")
            waiting = b'"waiting"'
        else:
            result.check_stdout(text)
            waiting = state.line("waiting")
        said = result.time_of(waiting) - started
        result.check(0.9 < said < 2.0, f"the waiting line after {said:.2f} s")
        waited = result.ended - started
        result.check(59.9 < waited < 62, f"gave up after {waited:.1f} s")
    # The runs overlap, so their records do too: the first run's sign-in is
    # all that went over the wire.
    grants = [dict(r.form())["grant_type"] for r in standins.requests(TOKEN)]
    assert "refresh_token" not in grants and len(standins.requests(DEVICE_CODE)) == 1, grants
    assert state.file.read_bytes() == stored, "the file is as it was"
    assert state.listing() == ["session", "session.lock"], state.listing()


@pytest.mark.parametrize("user", ["root", "an ordinary user"])
@pytest.mark.parametrize("mask", [0o177, 0o277], ids=lambda m: f"umask {m:04o}")
def test_directories_it_makes_are_0700_whatever_the_umask(standins, run_binary, user, mask):
    # Under umask 0177 a directory made 0700 & ~umask is 0600, which nobody
    # can enter: the session would not be kept, and no later run would work.
    standins.use_protocol("h2")
    with open_root(standins) as (root, ca):
        state = State(root)
        if user != "root":
            for d in (root, state.home):
                os.chown(d, NOBODY, NOBODY)

        def run(umask, env, expected):
            argv = [program_path(), "--remember"]
            if user != "root":
                program, args = as_user(NOBODY, argv)
                argv = [program, *args]
            program, args = with_umask(umask, argv)
            return remember(run_binary, state, env={**ca, **env}, program=program,
                            args=args).check_exit(0).check_stdout(expected)

        # $XDG_STATE_HOME itself is made when missing; without it, HOME's .local/state.
        xdg = root / "xdg/state"
        local = state.home / ".local"
        for env, made in (({"XDG_STATE_HOME": xdg}, [xdg.parent, xdg, xdg / "kr-signin"]),
                          ({"XDG_STATE_HOME": None},
                           [local, local / "state", local / "state/kr-signin"])):
            result = run(mask, env, HAPPY)
            modes = {str(d): d.stat().st_mode & 0o7777 for d in made}
            modes.update({str(made[-1] / name): (made[-1] / name).stat().st_mode & 0o7777
                          for name in ("session", "session.lock")})
            result.check(list(modes.values()) == [0o700] * 3 + [0o600] * 2,
                         f"modes { {p: f'{m:04o}' for p, m in modes.items()} }")
            # The next run renews, under the usual umask too.
            run(0o022, env, RENEWED)


# A shell in a private mount namespace puts XDG_STATE_HOME on a small tmpfs,
# fills it or makes it read-only, runs the tool, then copies out what it left.
# In a chroot the root is no mount point and cannot be made private: the tmpfs
# is made private as soon as it is mounted, and unmounted at the end, so that a
# namespace it was shared into keeps nothing of it.
IN_TMPFS = r"""
set -e
shared=
mount --make-rprivate / 2>/dev/null || shared=yes
mount -t tmpfs -o size=128k,mode=0755 tmpfs "$XDG_STATE_HOME"
[ -z "$shared" ] || mount --make-private "$XDG_STATE_HOME"
if [ -s "$SEED" ]; then
  mkdir -m 700 "$XDG_STATE_HOME/kr-signin"
  cp "$SEED" "$XDG_STATE_HOME/kr-signin/session"
  chmod 600 "$XDG_STATE_HOME/kr-signin/session"
fi
case "$DISK" in
  full) head -c 1048576 /dev/zero > "$XDG_STATE_HOME/filler" 2>/dev/null || true ;;
  read-only) mount -o remount,ro "$XDG_STATE_HOME" ;;
esac
set +e
"$@"
code=$?
mkdir -p "$OUT"
ls -A "$XDG_STATE_HOME/kr-signin" > "$OUT/listing" 2>/dev/null
cp -p "$XDG_STATE_HOME/kr-signin/session" "$OUT/session" 2>/dev/null
[ -z "$shared" ] || umount -l "$XDG_STATE_HOME"
exit $code
"""


def run_in_tmpfs(run_binary, state, tmp_path, disk, seed=b""):
    seed_file = tmp_path / "seed"
    seed_file.write_bytes(seed)
    out = tmp_path / "out"
    result = run_binary(state.env({"SEED": seed_file, "OUT": out, "DISK": disk}),
                        program="/usr/bin/unshare",
                        args=["--mount", "--propagation", "unchanged", "--", "/bin/sh", "-c",
                              IN_TMPFS, "sh", program_path(), "--remember"])
    check_no_token(result)
    listing = (out / "listing").read_text().split() if (out / "listing").exists() else None
    kept = (out / "session").read_bytes() if (out / "session").exists() else None
    return result, listing, kept


def test_a_full_disk_keeps_the_old_file_and_leaves_no_temporary(
        standins, run_binary, protocol, state, tmp_path):
    stored = state.write_session(REFRESH_TOKEN)
    standins.refresh_tokens.issue()
    result, listing, kept = run_in_tmpfs(run_binary, state, tmp_path, "full", stored)
    result.check_exit(1)
    # An empty file still fits, so the check before the grant passes; the
    # token it sent is spent.
    cause = f"could not write {state.file}: No space left on device" + TOKEN_REPLACED
    result.check_stdout(AUTHENTICATED + state.line("save_failed", cause) + LOGIN_LINE)
    result.check(kept == stored, f"the file is as it was: {kept!r}")
    result.check(listing == ["session", "session.lock"], f"left {listing}")


def test_a_file_size_limit_keeps_the_old_file_and_leaves_no_temporary(
        standins, run_binary, protocol, state):
    # Under RLIMIT_FSIZE the write past it fails (EFBIG), as on a full disk,
    # instead of SIGXFSZ killing the run with half a session.new on disk.
    # Below the session's size the grant is not even sent; a rotated token
    # far larger than the one it replaces can still meet the limit midway.
    stored = state.write_session(REFRESH_TOKEN)
    standins.refresh_tokens.issue()
    limit = renewal_bound(stored)  # what the run readies the save for
    standins.script(TOKEN, token_answer(refresh_token=REFRESH_TOKEN * 20))
    result = remember(run_binary, state, preexec=lambda: resource.setrlimit(
        resource.RLIMIT_FSIZE, (limit, limit)))
    result.check_exit(1)
    cause = (f"could not write {state.file}: File too large (the limit is {limit} bytes)"
             + TOKEN_REPLACED)
    result.check_stdout(AUTHENTICATED + state.line("save_failed", cause) + LOGIN_LINE)
    result.check(state.file.read_bytes() == stored, "the file is as it was")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")


def test_a_read_only_disk_after_the_code_sign_in(standins, run_binary, protocol, state, tmp_path):
    result, listing, kept = run_in_tmpfs(run_binary, state, tmp_path, "read-only")
    result.check_exit(1)
    lines = result.stdout.splitlines(keepends=True)
    result.check(lines[:2] == [INSTRUCTIONS, AUTHENTICATED] and lines[-1] == LOGIN_LINE,
                 "the sign-in went on")
    result.check(len(lines) == 4 and lines[2].startswith(b"Session: could not ")
                 and lines[2].endswith(b": Read-only file system\n"), "one line with the cause")
    result.check(kept is None and not listing, "nothing stored")
