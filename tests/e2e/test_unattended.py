"""Unattended runs through the real binary: --renew (the stored session or
nothing, never a code), --status (what is stored, with no exchange and no
write) and KR_SIGNIN_ACCOUNT (one session per account).

Every run has its own HOME and XDG_STATE_HOME in the test's temporary
directory and is checked for tokens on its output (stored_session).
"""

import fcntl
import json
import os
import re

import pytest

from checked_signin import check_stdout, normalise, poll_error, RESET
from json_events import as_default_mode, events
from standins import (
    DEVICE_CODE, IDENTITY_HOST, KR_RELYING_PARTY, LOGIN, REFRESH_TOKEN, TOKEN, TRACE_ID, USER_AUTH,
    XSTS, Answer, refresh_refusal, xsts_answer,
)
from standins.expected import (
    AUTHENTICATED, HAPPY, INVALID_ACCOUNT, KR_STS_ERROR, NO_USER_HASH, chmod_advice, dir_link_advice, NO_LOCATION, POLL_ERROR, RENEWED, message_line,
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
THROTTLED_LINE = "AADSTS50196: The server terminated an operation because it encountered a loop."
THROTTLED = f"{THROTTLED_LINE}\r\nTrace ID: {TRACE_ID}\r\nCorrelation ID: c"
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
        result.check(as_default_mode(got) == text, "the same run as text")
    else:
        check_stdout(result, text)


def session_event(state, action, **members):
    return {"event": "session", "action": action, "path": str(state.file), **members}


def needs_person_event(state, action, **members):
    """A --renew or --status run's event for a session a person must make:
    the command to run, as its line names it."""
    return session_event(state, action, **members, sign_in=state.sign_in)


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
                 [needs_person_event(state, "none")])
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
                 [needs_person_event(state, "discarded", reason=EXPIRED_REASON)])
    result.check(len(result.requests) == 1 and result.requests_to(TOKEN), "the grant alone")
    result.check(state.listing() == ["session.lock"], f"left {state.listing()}")


OUTAGES = {
    "connection reset": (Answer(fault="reset"), poll_error(RESET)),
    "503": (Answer(status=503), no_token_line("503 Service Unavailable")),
    "temporarily_unavailable": (
        refresh_refusal("temporarily_unavailable", "busy"),
        message_line(POLL_ERROR, "temporarily_unavailable: busy")
        + message_line(POLL_ERROR, "the identity platform is busy; try again in a few minutes")),
    # A throttle says "try later" whatever its body says.
    "429 with no body": (Answer(status=429, headers=[("Retry-After", "30")]),
                         no_token_line("429 Too Many Requests")),
    "429 too_many_requests": (
        refresh_refusal("too_many_requests", THROTTLED, status=429,
                        headers=[("Retry-After", "30")]),
        message_line(POLL_ERROR, f"too_many_requests: {THROTTLED_LINE} (trace id {TRACE_ID})")),
    "429 invalid_request": (
        refresh_refusal("invalid_request", THROTTLED, status=429,
                        headers=[("Retry-After", "30")]),
        message_line(POLL_ERROR, f"invalid_request: {THROTTLED_LINE} (trace id {TRACE_ID})")),
    "slow_down": (refresh_refusal("slow_down", THROTTLED),
                  message_line(POLL_ERROR, f"slow_down: {THROTTLED_LINE} (trace id {TRACE_ID})")),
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
                 [needs_person_event(state, "ignored", reason=FOREIGN_REASON)])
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


def xsts_refusing(code, status=401, **knobs):
    """The Korrimar XSTS answer refuses with this XErr; the Xbox one is as ever."""
    refusal = Answer.json({"Identity": "0", "XErr": code, "Message": ""}, status=status, **knobs)

    def serve(request):
        if json.loads(request.body).get("RelyingParty") == KR_RELYING_PARTY:
            return refusal
        return xsts_answer(request)
    return serve


# Xbox Live's refusals that only the account holder can end, and one that
# passes with time: (text of the line after the status, --renew's exit status).
HOLDER_REFUSALS = {
    2148916233: ("this Microsoft account has no Xbox profile yet; "
                 "sign in once at https://www.xbox.com to create one", 3),
    2148916234: ("the Xbox Live terms of use have not been accepted; "
                 "sign in at https://www.xbox.com and accept them", 3),
    2148916236: ("this account needs age verification; "
                 "complete the verification on the Microsoft account", 3),
    2148916238: ("this account belongs to a child who is not in a family group; an adult adds it "
                 "to a family group at https://family.microsoft.com, then run again", 3),
    2148916232: ("the account's billing information is out of date; "
                 "update it on the Microsoft account", 3),
    2148916229: ("parental settings do not allow this account to use Xbox Live here; "
                 "a parent or family organizer has to allow it", 3),
    2148916237: ("this account is in a time-of-day restriction; "
                 "try again later, or a parent adjusts the limits", 1),
}


def refusal_lines(code, text, status=b"401 Unauthorized"):
    return (message_line(KR_STS_ERROR, status)
            + message_line(KR_STS_ERROR, f"{text} (XErr {code} = 0x{code:X})") + NO_USER_HASH)


@pytest.mark.parametrize("code", HOLDER_REFUSALS, ids=str)
def test_renew_refused_by_xbox_live_until_the_holder_acts(standins, run_binary, protocol, state,
                                                          code):
    text, renew_code = HOLDER_REFUSALS[code]
    remember(run_binary, state).check_exit(0)
    standins.script(XSTS, xsts_refusing(code), xsts_refusing(code), xsts_refusing(code),
                    xsts_refusing(code))
    result = remember(run_binary, state, args=["--renew"]).check_exit(renew_code)
    check_stdout(result, AUTHENTICATED + refusal_lines(code, text))
    result.check(state.token() == standins.refresh_tokens.latest, "the renewed session is kept")
    result = remember(run_binary, state, args=["--json", "--renew"]).check_exit(renew_code)
    [advice] = [e for e in events(result) if e.get("xerr") == code]
    result.check(advice.get("advice") == text.split("; ", 1)[1], f"advice in {advice}")
    # A person is at hand with --remember, and a plain run keeps nothing: 1 as ever.
    remember(run_binary, state).check_exit(1)
    run_binary().check_exit(1)


def test_a_throttled_xbox_live_step_is_no_call_for_the_holder(standins, run_binary, state):
    standins.use_protocol("h2")
    remember(run_binary, state).check_exit(0)
    code = 2148916233
    standins.script(XSTS, xsts_refusing(code, status=429, headers=[("Retry-After", "30")]),
                    xsts_refusing(code, status=429, headers=[("Retry-After", "30")]))
    result = remember(run_binary, state, args=["--renew"]).check_exit(1)
    check_stdout(result, AUTHENTICATED + refusal_lines(code, HOLDER_REFUSALS[code][0],
                                                       b"429 Too Many Requests"))
    result.check(state.token() == standins.refresh_tokens.latest, "the renewed session is kept")


@pytest.mark.parametrize("route", [USER_AUTH, XSTS, LOGIN], ids=lambda r: r[1])
def test_a_429_after_the_grant_keeps_the_renewed_session(standins, run_binary, protocol, state,
                                                         route):
    remember(run_binary, state).check_exit(0)
    throttled = Answer.json({"error": "too_many_requests"}, status=429,
                            headers=[("Retry-After", "30")])
    standins.script(route, throttled, throttled)
    # The run goes on past a refused user authentication as ever; only a
    # person is never called for.
    result = remember(run_binary, state, args=["--renew"])
    result.check(result.exit_code in (0, 1), f"exit {result.exit_code}")
    result.check(state.token() == standins.refresh_tokens.latest, "the renewed session is kept")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")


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
        event = (needs_person_event if action in ("none", "ignored") else session_event)(
            state, action)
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


def test_a_state_home_with_controls_is_shown_on_one_line(standins, run_binary, tmp_path):
    standins.use_protocol("h2")
    state = State(tmp_path / "new\nline \x1b[2J\x7f")

    def shown(line):
        return re.sub(rb"[\x00-\x1f\x7f]", b" ", line[:-1]) + b"\n"
    result = remember(run_binary, state, args=["--status"]).check_exit(3)
    check_stdout(result, shown(state.needs_person("none")))
    result = remember(run_binary, state, args=["--json", "--status"]).check_exit(3)
    result.check(events(result) == [needs_person_event(state, "none")], "JSON keeps the path exact")
    remember(run_binary, state).check_exit(0).check_stdout(HAPPY)
    state.file.chmod(0o640)
    result = remember(run_binary, state, args=["--renew"]).check_exit(1)
    check_stdout(result, shown(state.line("refused", "group or others may access it (mode 0640)",
                                          chmod_advice(state.file))))
    state.file.chmod(0o600)
    result = remember(run_binary, state, args=["--forget"]).check_exit(0)
    check_stdout(result, shown(state.line("forgotten")))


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


# A directory on the way to an account's session that is a link: how far
# below the state home it is (kr-signin, accounts, the account's own).
LINKED = {"kr-signin": 1, "accounts": 2, "the account's directory": 3}


@pytest.mark.parametrize("depth", LINKED.values(), ids=LINKED)
def test_a_linked_directory_above_an_accounts_session_is_refused(standins, run_binary, protocol,
                                                                 tmp_path, depth):
    state = State(tmp_path, "bot-1")
    remember(run_binary, state).check_exit(0)
    link = state.state_home.joinpath(*state.dir.relative_to(state.state_home).parts[:depth])
    moved = state.home / "moved"
    link.rename(moved)
    link.symlink_to(moved)
    behind = {p: (p.read_bytes(), p.lstat().st_mtime_ns) for p in moved.rglob("*") if p.is_file()}
    reason = ("its directory is a symbolic link" if link == state.dir
              else f"the directory {link} above it is a symbolic link")
    line = state.line("refused", reason, dir_link_advice(link))
    for args in (["--status"], ["--forget"], ["--renew"], ["--remember"]):
        result = remember(run_binary, state, args=args).check_exit(1)
        check_stdout(result, line)
        check_no_connection(result)
        now = {p: (p.read_bytes(), p.lstat().st_mtime_ns) for p in moved.rglob("*")
               if p.is_file()}
        result.check(now == behind, f"{args}: what the link leads to changed")
    # The advice, followed, frees the place: the next run signs in afresh.
    link.unlink()
    remember(run_binary, state).check_exit(0).check_stdout(HAPPY)
    assert state.dir.stat().st_mode & 0o777 == 0o700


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
