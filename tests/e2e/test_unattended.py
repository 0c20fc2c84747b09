"""Unattended runs through the real binary: --renew (the stored session or
nothing, never a code), --status (what is stored, with no exchange and no
write) and KR_SIGNIN_ACCOUNT (one session per account).

Every run has its own HOME and XDG_STATE_HOME in the test's temporary
directory and is checked for tokens on its output (stored_session).
"""

import fcntl
import json
import os

import pytest

from checked_signin import check_stdout, normalise, poll_error, RESET
from json_events import as_default_mode, events
from standins import (
    DEVICE_CODE, IDENTITY_HOST, REFRESH_TOKEN, TOKEN, TRACE_ID, Answer, refresh_refusal,
)
from standins.expected import (
    HAPPY, INVALID_ACCOUNT, chmod_advice, NO_LOCATION, POLL_ERROR, RENEWED, message_line,
    no_token_line, refresh_form,
)
from stored_session import State, at_once, remember

STALE = f"stale-{REFRESH_TOKEN}"  # one the stand-ins never issued
RENEW = [["--renew"], ["--json", "--renew"], ["--renew", "--json"]]
STATUS = [["--status"], ["--json", "--status"], ["--status", "--json"]]
FOREIGN = {"version": 1, "client_id": "11111111-2222-3333-4444-555555555555",
           "identity_host": IDENTITY_HOST, "refresh_token": STALE}
FOREIGN_REASON = "it was saved by another build (another client id)"
EXPIRED = ("AADSTS70008: The provided authorization code or refresh token has expired due to "
           f"inactivity.\r\nTrace ID: {TRACE_ID}\r\nCorrelation ID: c")
EXPIRED_REASON = ("invalid_grant: AADSTS70008: The provided authorization code or refresh token "
                  f"has expired due to inactivity. (trace id {TRACE_ID})")


@pytest.fixture
def state(tmp_path):
    return State(tmp_path)


def ids(args):
    return " ".join(args)


def check_no_connection(result):
    result.check(not result.connections and not result.handshakes and not result.requests,
                 "no connection at all")


def check_output(result, state, args, text, parsed):
    """The default mode's bytes, or with --json these events (as dicts)."""
    if "--json" in args:
        got = events(result)
        result.check(got == parsed, f"events {got}, expected {parsed}")
        result.check(as_default_mode(got, state.sign_in if "--renew" in args
                                     or "--status" in args else "") == text,
                     "the same run as text")
    else:
        check_stdout(result, text)


def session_event(state, action, **members):
    return {"event": "session", "action": action, "path": str(state.file), **members}


def snapshot(state):
    """Everything --status must leave as it was: the names in the directory,
    each one's bytes and times."""
    if not state.dir.exists():
        return None
    out = {}
    for p in sorted(state.dir.iterdir()):
        st = p.lstat()
        out[p.name] = (read_quietly(p) if p.is_file() and not p.is_symlink() else None,
                       st.st_mode, st.st_mtime_ns, st.st_atime_ns, st.st_ctime_ns)
    return out


def read_quietly(path):
    """The bytes, leaving the access time as it was."""
    fd = os.open(path, os.O_RDONLY | os.O_NOATIME)
    try:
        return os.read(fd, 1 << 20)
    finally:
        os.close(fd)


def age_atime(state):
    """An access time before the modification time, which any read would
    bring up to date even on a relatime mount."""
    if state.file.exists() and not state.file.is_symlink():
        st = state.file.stat()
        os.utime(state.file, ns=(st.st_mtime_ns - 10**9, st.st_mtime_ns))


# --renew ------------------------------------------------------------------------

@pytest.mark.parametrize("args", RENEW, ids=ids)
def test_renew_with_nothing_stored_asks_for_a_person_without_a_connection(
        standins, run_binary, protocol, state, args):
    result = remember(run_binary, state, args=args).check_exit(3)
    check_output(result, state, args, state.needs_person("none"),
                 [session_event(state, "none")])
    check_no_connection(result)
    result.check(not state.dir.exists(), "nothing made")


@pytest.mark.parametrize("args", RENEW, ids=ids)
def test_renew_after_remember_renews_with_no_code_and_keeps_the_rotated_token(
        standins, run_binary, protocol, state, args):
    remember(run_binary, state).check_exit(0)
    for _ in range(2):
        sent = state.token()
        result = remember(run_binary, state, args=args).check_exit(0)
        if "--json" in args:
            got = events(result)
            result.check(got[:3] == [session_event(state, "used"), {"event": "authenticated"},
                                     session_event(state, "replaced")], f"events {got}")
            result.check(as_default_mode(got) == RENEWED, "the same run as text")
        else:
            result.check_stdout(RENEWED)
        result.check(not result.requests_to(DEVICE_CODE), "no device-code request")
        [grant] = result.requests_to(TOKEN)
        result.check(grant.form() == refresh_form(sent), f"refresh form {grant.form()}")
        result.check(state.token() == standins.refresh_tokens.latest != sent,
                     "the rotated token is saved")


@pytest.mark.parametrize("args", RENEW, ids=ids)
def test_renew_of_a_session_the_identity_platform_ended(standins, run_binary, protocol, state,
                                                        args):
    remember(run_binary, state).check_exit(0)
    standins.script(TOKEN, refresh_refusal("invalid_grant", EXPIRED))
    result = remember(run_binary, state, args=args).check_exit(3)
    check_output(result, state, args, state.needs_person("discarded", EXPIRED_REASON),
                 [session_event(state, "discarded", reason=EXPIRED_REASON)])
    result.check(len(result.requests) == 1 and result.requests_to(TOKEN), "the grant alone")
    result.check(state.listing() == ["session.lock"], f"left {state.listing()}")


OUTAGES = {
    "connection reset": (Answer(fault="reset"), poll_error(RESET)),
    "503": (Answer(status=503), no_token_line("503 Service Unavailable")),
    "temporarily_unavailable": (
        refresh_refusal("temporarily_unavailable", "busy"),
        message_line(POLL_ERROR, "temporarily_unavailable: busy")
        + message_line(POLL_ERROR, "the identity platform is busy; try again in a few minutes")),
}


@pytest.mark.parametrize("answer, lines", OUTAGES.values(), ids=OUTAGES)
def test_renew_through_an_outage_keeps_the_file_byte_for_byte(
        standins, run_binary, protocol, state, answer, lines):
    stored = state.write_session(STALE)
    standins.script(TOKEN, answer)
    result = remember(run_binary, state, args=["--renew"]).check_exit(1)
    check_stdout(result, normalise(lines) + state.line("kept"))
    result.check(len(result.requests) == 1 and result.requests_to(TOKEN), "the grant alone")
    result.check(state.file.read_bytes() == stored, "the file is as it was")


@pytest.mark.parametrize("args", RENEW, ids=ids)
def test_renew_with_a_foreign_file_leaves_it_untouched(standins, run_binary, protocol, state,
                                                        args):
    state.write(FOREIGN)
    before = snapshot(state)
    result = remember(run_binary, state, args=args).check_exit(3)
    check_output(result, state, args, state.needs_person("ignored", FOREIGN_REASON),
                 [session_event(state, "ignored", reason=FOREIGN_REASON)])
    check_no_connection(result)
    result.check(snapshot(state) == before, "the directory is as it was")


def test_renew_refuses_an_unsafe_file_and_has_nowhere_to_look(standins, run_binary, protocol,
                                                              state):
    state.write_session(STALE)
    state.file.chmod(0o640)
    result = remember(run_binary, state, args=["--renew"]).check_exit(1)
    result.check_stdout(state.line("refused", "group or others may access it (mode 0640)",
                                   chmod_advice(state.file)))
    check_no_connection(result)
    nowhere = remember(run_binary, state, args=["--renew"],
                       env={"HOME": None, "XDG_STATE_HOME": None}).check_exit(1)
    nowhere.check_stdout(message_line("Session", "nowhere to keep a session: " + NO_LOCATION))
    check_no_connection(nowhere)


# --status -----------------------------------------------------------------------

def arrange_remembered(standins, run_binary, state):
    remember(run_binary, state).check_exit(0)


def arrange_ended(standins, run_binary, state):
    remember(run_binary, state).check_exit(0)
    standins.script(TOKEN, refresh_refusal("invalid_grant", EXPIRED))
    remember(run_binary, state, args=["--renew"]).check_exit(3)
    standins.script(TOKEN)


def arrange_outage(standins, run_binary, state):
    remember(run_binary, state).check_exit(0)
    standins.script(TOKEN, Answer(status=503))
    remember(run_binary, state, args=["--renew"]).check_exit(1)
    standins.script(TOKEN)


def arrange_foreign(standins, run_binary, state):
    state.write(FOREIGN)


def arrange_unsafe(standins, run_binary, state):
    state.write_session(STALE)
    state.file.chmod(0o604)


def arrange_nothing(standins, run_binary, state):
    pass


# Each state: how to reach it, then --status's exit status, action and reason.
STATES = {
    "nothing stored": (arrange_nothing, 3, "none", None),
    "after --remember": (arrange_remembered, 0, "stored", None),
    "after a --renew the identity platform refused": (arrange_ended, 3, "none", None),
    "after an outage": (arrange_outage, 0, "stored", None),
    "a foreign file": (arrange_foreign, 3, "ignored", FOREIGN_REASON),
    "an unsafe file": (arrange_unsafe, 1, "refused", "group or others may access it (mode 0604)"),
}
# What the line of an action advises, from the file's path.
ADVICE = {"refused": chmod_advice}


@pytest.mark.parametrize("arrange, code, action, reason", STATES.values(), ids=STATES)
def test_status_says_what_is_stored_and_touches_nothing(standins, run_binary, protocol, state,
                                                        arrange, code, action, reason):
    arrange(standins, run_binary, state)
    saved_at = dict(state.members()).get("saved_at") if action == "stored" else None
    age_atime(state)
    before = snapshot(state)
    for args in STATUS:
        result = remember(run_binary, state, args=args).check_exit(code)
        check_no_connection(result)
        event = session_event(state, action)
        if saved_at is not None:
            event["saved_at"] = saved_at
        if reason is not None:
            event["reason"] = reason
        advice = ADVICE[action](state.file) if action in ADVICE else ""
        if advice:
            event["advice"] = advice
        if action in ("none", "ignored"):
            text = state.needs_person(action, reason or "")
        else:
            text = state.line(action, reason or "", advice, saved_at=saved_at or "")
        check_output(result, state, args, text, [event])
        result.check(snapshot(state) == before, f"{args}: the directory changed: "
                     f"{before} -> {snapshot(state)}")


def test_status_shows_the_saved_time_with_no_control_and_no_token(standins, run_binary, state):
    state.write_session(STALE, saved_at="2026-12-01\x1b[2J\x9b08:00")
    result = remember(run_binary, state, args=["--status"]).check_exit(0)
    result.check_stdout(state.line("stored", saved_at="2026-12-01 [2J 08:00"))
    # A hand-made file may hold anything there, its own token too.
    state.write_session(STALE, saved_at=f"at {STALE}")
    result = remember(run_binary, state, args=["--status"]).check_exit(0)
    result.check_stdout(state.line("stored", saved_at="at [refresh token]"))


# KR_SIGNIN_ACCOUNT --------------------------------------------------------------

def test_two_accounts_side_by_side_and_forget_of_one(standins, run_binary, protocol, tmp_path):
    alice, bob, plain = State(tmp_path, "alice"), State(tmp_path, "bob.2"), State(tmp_path)
    remember(run_binary, alice).check_exit(0).check_stdout(HAPPY)
    remember(run_binary, bob).check_exit(0).check_stdout(HAPPY)
    tokens = {s.account: s.token() for s in (alice, bob)}
    assert len(set(tokens.values())) == 2, tokens
    for s in (alice, bob):
        sent = s.token()
        result = remember(run_binary, s, args=["--renew"]).check_exit(0).check_stdout(RENEWED)
        [grant] = result.requests_to(TOKEN)
        result.check(grant.form() == refresh_form(sent), "each renews with its own token")
        assert s.dir.stat().st_mode & 0o777 == 0o700
        assert s.listing() == ["session", "session.lock"]
    # Every directory made for them is private.
    for d in (plain.dir, plain.dir / "accounts"):
        assert d.stat().st_mode & 0o777 == 0o700, d
    assert not plain.file.exists(), "no session without an account"
    remember(run_binary, plain, args=["--status"]).check_exit(3)
    # An empty name is no account: the session kept without one, as before accounts.
    remember(run_binary, alice, env={"KR_SIGNIN_ACCOUNT": ""}).check_exit(0)
    remember(run_binary, plain, args=["--status"]).check_exit(0)
    remember(run_binary, alice, args=["--forget"]).check_exit(0).check_stdout(
        alice.line("forgotten"))
    remember(run_binary, alice, args=["--status"]).check_exit(3).check_stdout(
        alice.needs_person("none"))
    remember(run_binary, bob, args=["--renew"]).check_exit(0).check_stdout(RENEWED)


def test_accounts_never_wait_for_each_others_lock(standins, run_binary, tmp_path):
    standins.use_protocol("h2")
    alice, bob = State(tmp_path, "alice"), State(tmp_path, "bob")
    for s in (alice, bob):
        remember(run_binary, s).check_exit(0)
    with open(alice.lock, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as a run of alice's still renewing
        result = remember(run_binary, bob, args=["--renew"], timeout=10)
    result.check_exit(0).check_stdout(RENEWED)
    result.check(result.duration < 5, f"took {result.duration:.1f} s")


INVALID = {
    "../x": "../x", "a/b": "a/b", ".hidden": ".hidden", "a blank": " ", "65 characters": "a" * 65,
    "non-ASCII": "caf\u00e9", "a leading dash": "-x", "a control character": "a\tb",
}


@pytest.mark.parametrize("args", [["--remember"], ["--renew"], ["--status"], ["--forget"],
                                  ["--json", "--renew"], ["--status", "--json"]], ids=ids)
def test_an_invalid_account_name_is_refused(standins, run_binary, state, args):
    standins.use_protocol("h2")
    for name in INVALID.values():
        result = remember(run_binary, state, args=args, env={"KR_SIGNIN_ACCOUNT": name})
        result.check_exit(1)
        if "--json" in args:
            result.check(events(result) == [{"event": "session", "action": "invalid_account",
                                             "reason": INVALID_ACCOUNT}], f"{name!r}: one event")
        else:
            result.check_stdout(message_line("Session", INVALID_ACCOUNT))
        check_no_connection(result)
    made = [str(p) for d in (state.home, state.state_home) for p in d.rglob("*")]
    assert not made, made


def test_a_plain_run_ignores_the_account(standins, run_binary, state):
    standins.use_protocol("h2")
    for name in ("bot-1", "../x"):
        for args in ([], ["--json"]):
            result = remember(run_binary, state, args=args, env={"KR_SIGNIN_ACCOUNT": name})
            result.check_exit(0)
            if not args:
                result.check_stdout(HAPPY)
    made = [str(p) for d in (state.home, state.state_home) for p in d.rglob("*")]
    assert not made, made


def test_twenty_renewals_of_five_accounts_at_once(standins, run_binary, tmp_path):
    standins.use_protocol("h2")
    accounts = [State(tmp_path, f"bot-{i}") for i in range(5)]
    for result in at_once(run_binary, [(s, ["--remember"]) for s in accounts]):
        result.check_exit(0)
    start = {s.account: s.token() for s in accounts}
    assert len(set(start.values())) == 5, start
    already = len(standins.requests(TOKEN))

    runs = [(accounts[i % 5], ["--renew"]) for i in range(20)]
    for (state, _), result in zip(runs, at_once(run_binary, runs)):
        # A run that waits over a second for the others' lock says so first.
        waited = state.line("waiting")
        result.check_exit(0).check(result.stdout in (RENEWED, waited + RENEWED),
                                   f"a renewal, after at most the waiting line: {result.stdout!r}")
    grants = standins.requests(TOKEN)[already:]
    assert len(grants) == 20 and not standins.requests(DEVICE_CODE)[5:], "twenty grants, no code"
    # Each grant's answer names the token it issued: follow each account's chain.
    issued_for = {dict(g.form())["refresh_token"]: json.loads(g.answer.body)["refresh_token"]
                  for g in grants}
    assert len(issued_for) == 20, "every grant sent a token of its own"
    for s in accounts:
        token = start[s.account]
        for _ in range(4):
            token = issued_for[token]
        assert s.token() == token, f"{s.account} ends with its own last token"
        assert s.listing() == ["session", "session.lock"]
