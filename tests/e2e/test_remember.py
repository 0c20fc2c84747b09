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
import threading

import pytest

from checked_signin import check_stdout, normalise, poll_error, RESET
from json_events import as_default_mode, events
from standins import (
    DEVICE_CODE, IDENTITY_HOST, REFRESH_TOKEN, TOKEN, TRACE_ID, USER_AUTH, Answer, program_path,
    refresh_refusal, token_answer,
)
from standins.expected import (
    AUTHENTICATED, CLIENT_ID, HAPPY, INSTRUCTIONS, LOGIN_LINE, NO_LOCATION, NO_REFRESH_TOKEN,
    POLL_ERROR, RENEWED, SAVED_AT, SESSION_MEMBERS, check_request_head, message_line,
    no_token_line, refresh_body, refresh_form, user_agent_of,
)
from stored_session import State, check_no_token, remember

STALE = f"stale-{REFRESH_TOKEN}"  # one the stand-ins never issued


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
    def mode(bits):
        def arrange(state):
            state.write_session(STALE)
            state.file.chmod(bits)
        return arrange, f"group or others may access it (mode {bits:04o})"

    def file_link(state):
        state.write_session(STALE)
        target = state.home / "elsewhere"
        state.file.rename(target)
        state.file.symlink_to(target)

    def dir_link(state):
        real = state.home / "real-dir"
        real.mkdir(mode=0o700)
        state.dir.symlink_to(real)
        state.write_session(STALE)

    def owner(path_of):
        def arrange(state):
            state.write_session(STALE)
            os.chown(path_of(state), 54321, 54321)
        return arrange

    yield "group-readable", *mode(0o640)
    yield "others-readable", *mode(0o604)
    yield "group-executable", *mode(0o610)
    yield "a symbolic link", file_link, "it is a symbolic link"
    yield "its directory a symbolic link", dir_link, "its directory is a symbolic link"
    yield "another user's", owner(lambda s: s.file), "it is owned by another user"
    yield "in another user's directory", owner(lambda s: s.dir), \
        "its directory is owned by another user"

    def fifo(state):
        state.dir.mkdir(mode=0o700, parents=True)
        os.mkfifo(state.file, 0o600)
    yield "a FIFO", fifo, "it is not a regular file"


UNSAFE = list(unsafe_cases())


@pytest.mark.parametrize("arrange, reason", [c[1:] for c in UNSAFE], ids=[c[0] for c in UNSAFE])
def test_an_unsafe_file_is_refused_with_no_exchange(standins, run_binary, protocol, state,
                                                    arrange, reason):
    arrange(state)
    before = {p.name: (p.lstat().st_mode, p.lstat().st_uid) for p in state.dir.iterdir()}
    result = remember(run_binary, state).check_exit(1)
    result.check_stdout(state.line("refused", reason))
    check_no_exchange(result)
    after = {p.name: (p.lstat().st_mode, p.lstat().st_uid) for p in state.dir.iterdir()}
    result.check(before == after, f"the directory changed: {before} -> {after}")


def test_forget_removes_a_link_and_not_what_it_points_to(standins, run_binary, state):
    state.write_session(STALE)
    target = state.home / "elsewhere"
    state.file.rename(target)
    state.file.symlink_to(target)
    remember(run_binary, state, args=["--forget"]).check_exit(0).check_stdout(
        state.line("forgotten"))
    assert not os.path.lexists(state.file) and target.exists()


# --forget, the places, the options ------------------------------------------------

def test_forget_twice(standins, run_binary, protocol, state):
    remember(run_binary, state).check_exit(0)
    state.dir.joinpath("session.new").write_bytes(b"{}")  # what a killed save leaves
    first = remember(run_binary, state, args=["--forget"]).check_exit(0)
    first.check_stdout(state.line("forgotten"))
    check_no_exchange(first)
    first.check(state.listing() == [], f"left {state.listing()}")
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
                                  ["--json", "--remember", "x"], ["--Remember"], ["--forget="]],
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
    refused.check(events(refused) == [session_event(
        state, "refused", "group or others may access it (mode 0644)")], "refused")


# Many at once, and disks that fail ------------------------------------------------

def test_twenty_renewals_at_once_each_take_the_last_token(standins, run_binary, state):
    standins.use_protocol("h2")
    remember(run_binary, state).check_exit(0)
    results = [None] * 20

    def one(i):
        results[i] = run_binary(state.env(), args=["--remember"])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        check_no_token(result).check_exit(0).check_stdout(RENEWED)
    grants = standins.requests(TOKEN)[1:]
    sent = [dict(g.form())["refresh_token"] for g in grants]
    assert not standins.requests(DEVICE_CODE)[1:], "no code asked for"
    assert len(sent) == 20 and len(set(sent)) == 20, sent
    assert sent == standins.refresh_tokens.redeemed, "each sent the token the one before saved"
    assert state.token() == standins.refresh_tokens.latest
    assert state.listing() == ["session", "session.lock"]


# A shell in a private mount namespace puts XDG_STATE_HOME on a small tmpfs,
# fills it or makes it read-only, runs the tool, then copies out what it left.
IN_TMPFS = r"""
set -e
mount -t tmpfs -o size=128k,mode=0755 tmpfs "$XDG_STATE_HOME"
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
exit $code
"""


def run_in_tmpfs(run_binary, state, tmp_path, disk, seed=b""):
    seed_file = tmp_path / "seed"
    seed_file.write_bytes(seed)
    out = tmp_path / "out"
    result = run_binary(state.env({"SEED": seed_file, "OUT": out, "DISK": disk}),
                        program="/usr/bin/unshare",
                        args=["--mount", "--propagation", "private", "--", "/bin/sh", "-c",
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
    cause = f"could not write {state.file}: No space left on device"
    result.check_stdout(AUTHENTICATED + state.line("save_failed", cause) + LOGIN_LINE)
    result.check(kept == stored, f"the file is as it was: {kept!r}")
    result.check(listing == ["session", "session.lock"], f"left {listing}")


def test_a_file_size_limit_keeps_the_old_file_and_leaves_no_temporary(
        standins, run_binary, protocol, state):
    # Under RLIMIT_FSIZE the write past it fails (EFBIG), as on a full disk,
    # instead of SIGXFSZ killing the run with half a session.new on disk.
    stored = state.write_session(REFRESH_TOKEN)
    standins.refresh_tokens.issue()
    limit = len(stored) // 2
    result = remember(run_binary, state, preexec=lambda: resource.setrlimit(
        resource.RLIMIT_FSIZE, (limit, limit)))
    result.check_exit(1)
    cause = f"could not write {state.file}: File too large"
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
