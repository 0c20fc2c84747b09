"""The Xbox Live tokens a renewal keeps in xbox-tokens beside its session:
which requests a renewal still makes while they hold, a login they do not get
through, files that cannot be trusted, and the session's other paths
(--forget, accounts, rotation, a kill while the file is saved).

The stand-ins' tokens expire in the past unless a case says otherwise
(`valid_chain`), so a renewal elsewhere in the suite fetches the whole chain.
"""

import datetime
import json
import os
import resource
import shutil
import signal
import threading
import time

import pytest

from json_events import events
from standins import (
    LOGIN, TOKEN, USER_AUTH, XSTS, Answer, faked_clock, login_answer, program_path,
    user_auth_answer, xsts_service,
)
from standins.expected import LOGIN_LINE, RENEWED
from stored_session import (NOBODY, State, as_user, at_once, check_no_token, child_of, open_root,
                            renewal_bound)

HOURS = datetime.timedelta(hours=1)
MINUTES = datetime.timedelta(minutes=1)


def jwt_like(name):
    """A token as long as Xbox Live's and holding what theirs hold: + / = - _."""
    body = "".join(f"{name}-{i:03d}+Ab/Cd_Ef-Gh=" for i in range(40))
    return f"eyJlbmMiOiJBMTI4Q0JDK0hTMjU2In0.{body}.{name}_sig=="


USER_TOKEN = jwt_like("kept-user")
XBOX_XSTS = jwt_like("kept-xsts-xbox")
KR_XSTS = jwt_like("kept-xsts-kr")
KEPT = (USER_TOKEN, XBOX_XSTS, KR_XSTS)
ALL_KEPT = ["user_token", "xsts_xbox", "xsts_korrimar"]
FILE_MEMBERS = ["version", "session_id", "build", "user_token", "user_token_not_after",
                "xbox_xsts_token", "xbox_xsts_not_after", "xbox_xsts_uhs", "korrimar_xsts_token",
                "korrimar_xsts_not_after", "korrimar_xsts_uhs"]
MODES = {"text": ["--renew"], "json": ["--json", "--renew"], "remember": ["--remember"]}


@pytest.fixture
def state(tmp_path):
    return State(tmp_path)


def valid_chain(standins, user=14 * 24 * HOURS, xsts=16 * HOURS, tokens=KEPT):
    """Xbox Live answers whose tokens hold that long from now."""
    user_token, xbox_xsts, kr_xsts = tokens
    standins.script(USER_AUTH, user_auth_answer(user_token, valid_for=user))
    standins.script(XSTS, xsts_service(xsts, xbox_xsts, kr_xsts))


def stored_session(standins, state):
    """A session the identity platform accepts (a token it issued and no run spent)."""
    state.write_session(standins.refresh_tokens.issue())


def kept_file(state):
    return state.dir / "xbox-tokens"


def kept_members(state):
    return json.loads(kept_file(state).read_bytes(), object_pairs_hook=list)


def renew(run_binary, state, args=("--renew",), **knobs):
    """A renewal with the state's HOME, no token of any kind on its output."""
    return check_no_token(run_binary(state.env(), args=list(args), **knobs), KEPT)


def routes(result):
    return [r.route for r in result.requests]


WHOLE_CHAIN = [TOKEN, USER_AUTH, XSTS, XSTS, LOGIN]


def check_kept(result, state, tokens=KEPT):
    """The file holds these tokens of this session, private, in its members' order."""
    members = kept_members(state)
    result.check([k for k, _ in members] == FILE_MEMBERS, f"members {[k for k, _ in members]}")
    value = dict(members)
    result.check((value["user_token"], value["xbox_xsts_token"], value["korrimar_xsts_token"])
                 == tokens, "the chain's tokens are kept")
    result.check(value["session_id"] == dict(state.members())["session_id"], "the session's id")
    result.check(kept_file(state).stat().st_mode & 0o777 == 0o600, "the file is 0600")
    result.check(not (state.dir / "xbox-tokens.new").exists(), "no temporary left")
    return value


def first_chain(run_binary, standins, state, **lifetimes):
    stored_session(standins, state)
    valid_chain(standins, **lifetimes)
    result = renew(run_binary, state).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == WHOLE_CHAIN, f"the whole chain: {routes(result)}")
    check_kept(result, state)
    return result


# What a renewal asks for, by how long the kept tokens still hold. A token
# counts only while it holds more than five minutes longer.
CASES = {
    "all valid: the login alone": (14 * 24 * HOURS, 16 * HOURS, [LOGIN], ALL_KEPT),
    "XSTS within the margin: XSTS and login": (14 * 24 * HOURS, 4 * MINUTES, [XSTS, XSTS, LOGIN],
                                               ["user_token"]),
    "XSTS expired: XSTS and login": (14 * 24 * HOURS, -HOURS, [XSTS, XSTS, LOGIN], ["user_token"]),
    "user token within the margin: the whole chain": (4 * MINUTES, 4 * MINUTES, WHOLE_CHAIN, None),
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", CASES)
def test_a_renewal_fetches_only_what_no_longer_holds(standins, run_binary, protocol, state, case,
                                                      mode):
    user, xsts, expected, kept_names = CASES[case]
    stored_session(standins, state)
    valid_chain(standins, user=user, xsts=xsts)
    first = renew(run_binary, state).check_exit(0).check_stdout(RENEWED)
    first.check(routes(first) == WHOLE_CHAIN, f"the first run's chain: {routes(first)}")
    if kept_names is None:
        # Nothing worth keeping: no file is written.
        first.check(not kept_file(state).exists(), "no file for tokens about to expire")
    token_before = state.token()
    # The chain's requests now answer with other tokens: what the run sends
    # shows which it took from the file.
    valid_chain(standins, user=user, xsts=xsts,
                tokens=(jwt_like("new-user"), jwt_like("new-xbox"), jwt_like("new-kr")))
    result = renew(run_binary, state, args=MODES[mode]).check_exit(0)
    result.check(routes(result) == expected, f"requests {routes(result)}, expected {expected}")
    if mode != "json":
        result.check_stdout(RENEWED)
    else:
        got = events(result)
        authenticated = [e for e in got if e["event"] == "authenticated"]
        result.check(len(authenticated) == 1, f"one authenticated event: {got}")
        result.check(authenticated[0].get("kept") == kept_names,
                     f"kept {authenticated[0].get('kept')!r}, expected {kept_names!r}")
        result.check(got[-1]["event"] == "login" and got[-1]["status"] == 200, "the login")
    [login] = result.requests_to(LOGIN)
    kr = KR_XSTS if expected == [LOGIN] else jwt_like("new-kr")
    result.check(login.json()["identityToken"] == f"XBL3.0 x=hash;{kr}", "the identity token")
    if expected[0] == XSTS:
        for request in result.requests_to(XSTS):
            result.check(request.json()["Properties"]["UserTokens"] == [USER_TOKEN],
                         "XSTS asked with the kept user token")
        check_kept(result, state, (USER_TOKEN, jwt_like("new-xbox"), jwt_like("new-kr")))
    if TOKEN in expected:
        result.check(state.token() == standins.refresh_tokens.latest != token_before,
                     "the refresh token was used and rotated")
    else:
        # Not spent, so still the session's: nothing rotated, nothing rewritten.
        result.check(state.token() == token_before, "the stored refresh token is as it was")
        result.check(token_before not in standins.refresh_tokens.redeemed, "not redeemed")


@pytest.mark.parametrize("status", [401, 403])
def test_a_refused_login_starts_over_once_from_the_refresh_grant(standins, run_binary, protocol,
                                                                 state, status):
    first_chain(run_binary, standins, state)
    fresh = (jwt_like("fresh-user"), jwt_like("fresh-xbox"), jwt_like("fresh-kr"))
    valid_chain(standins, tokens=fresh)
    standins.script(LOGIN, login_answer(b'{"error":"token revoked"}', status=status),
                    then=login_answer())
    result = check_no_token(renew(run_binary, state), fresh)
    # The refused answer is not shown: the run prints what any renewal prints.
    result.check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == [LOGIN, *WHOLE_CHAIN], f"requests {routes(result)}")
    refused, accepted = result.requests_to(LOGIN)
    result.check(refused.json()["identityToken"].endswith(KR_XSTS), "first with the kept token")
    result.check(accepted.json()["identityToken"].endswith(fresh[2]), "then with the fresh one")
    result.check(state.token() == standins.refresh_tokens.latest, "the token rotated")
    check_kept(result, state, fresh)


# A service quoting a kept token back: the lines show its name instead.
QUOTING = {
    "kept user token in an XSTS refusal's page": (
        -HOURS, XSTS, lambda r: Answer.json({"XErr": 2148916233, "Redirect":
                                             "https://help.example/?got=" + USER_TOKEN},
                                            status=400),
        "[user token]", 1),
    "kept XSTS token in the login's status line": (
        16 * HOURS, LOGIN, lambda r: login_answer(b"later", status=503).but(
            reason="got " + KR_XSTS), "[XSTS token]", 1),
}


@pytest.mark.parametrize("mode", ["text", "json"])
@pytest.mark.parametrize("case", QUOTING)
def test_a_kept_token_a_service_quotes_is_not_shown(standins, run_binary, protocol, state, case,
                                                    mode):
    xsts, route, answer, mark, exit_code = QUOTING[case]
    if route == LOGIN and protocol == "h2":
        pytest.skip("HTTP/2 has no reason phrase to quote in")
    first_chain(run_binary, standins, state, xsts=xsts)
    standins.script(route, answer)
    result = renew(run_binary, state, args=MODES[mode]).check_exit(exit_code)
    result.check(KR_XSTS.encode() not in result.stdout, "not the XSTS token")
    result.check(mark.encode() in result.stdout, f"{mark} where it was: {result.stdout!r}")
    if mode == "json":
        events(result)


@pytest.mark.parametrize("status", [401, 403])
def test_xsts_refusing_the_kept_user_token_starts_over_too(standins, run_binary, protocol, state,
                                                           status):
    # A user token ended early (a changed password): XSTS refuses it, and
    # the run fetches a new one rather than logging in with nothing.
    first_chain(run_binary, standins, state, xsts=-HOURS)
    fresh = (jwt_like("fresh-user"), jwt_like("fresh-xbox"), jwt_like("fresh-kr"))
    valid_chain(standins, tokens=fresh)
    service = xsts_service(16 * HOURS, fresh[1], fresh[2])
    standins.script(XSTS, lambda request: (
        Answer.json({"XErr": 2148916227, "Message": "", "Redirect": ""}, status=status)
        if USER_TOKEN in request.body.decode() else service(request)))
    result = check_no_token(renew(run_binary, state), fresh).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == [XSTS, *WHOLE_CHAIN], f"requests {routes(result)}")
    check_kept(result, state, fresh)


def test_a_second_refusal_is_reported_as_any_refused_login(standins, run_binary, protocol,
                                                           tmp_path):
    refusal = login_answer(b'{"error":"account banned"}', status=403)
    # What a renewal without kept tokens prints for the refusal.
    plain = State(tmp_path / "plain")
    stored_session(standins, plain)
    standins.script(LOGIN, refusal)
    reference = renew(run_binary, plain).check_exit(1)
    standins.script(LOGIN)

    state = State(tmp_path / "kept")
    first_chain(run_binary, standins, state)
    standins.script(LOGIN, refusal)
    result = renew(run_binary, state).check_exit(1)
    result.check_stdout(reference.stdout)
    result.check(routes(result) == [LOGIN, *WHOLE_CHAIN], f"once more, no more: {routes(result)}")


def test_a_json_renewal_says_nothing_of_the_refused_login(standins, run_binary, protocol, state):
    first_chain(run_binary, standins, state)
    standins.script(LOGIN, login_answer(b'{"error":"expired"}', status=401), then=login_answer())
    result = renew(run_binary, state, args=MODES["json"]).check_exit(0)
    got = events(result)
    logins = [e for e in got if e["event"] == "login"]
    result.check(len(logins) == 1 and logins[0]["status"] == 200, f"one login event: {got}")
    result.check(not [e for e in got if e["event"] == "error"], "no error event")
    result.check([e["event"] for e in got].count("authenticated") == 1, "authenticated once")


def _link(state, tmp_path):
    target = tmp_path / "elsewhere"
    target.write_bytes(kept_file(state).read_bytes())
    target.chmod(0o600)
    kept_file(state).unlink()
    kept_file(state).symlink_to(target)
    return lambda result: result.check(target.read_bytes() != b"" and kept_file(state).is_file()
                                       and not kept_file(state).is_symlink(),
                                       "the link was replaced, what it named left as it was")


def _rewrite(change):
    def arrange(state, tmp_path):
        value = dict(kept_members(state))
        change(value)
        kept_file(state).write_bytes(json.dumps(value).encode())
    return arrange


def _bytes(data):
    def arrange(state, tmp_path):
        kept_file(state).write_bytes(data)
    return arrange


def _mode(mode):
    def arrange(state, tmp_path):
        kept_file(state).chmod(mode)
    return arrange


def _owner(state, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    os.chown(kept_file(state), NOBODY, NOBODY)


def _fifo(state, tmp_path):
    kept_file(state).unlink()
    os.mkfifo(kept_file(state), 0o600)


def _other_session(state, tmp_path):
    state.write_session(state.token(), session_id="0" * 32)


def _no_session_id(state, tmp_path):
    value = dict(state.members())
    del value["session_id"]
    state.write(value)


UNTRUSTED = {
    "a symbolic link": _link,
    "readable by the group": _mode(0o640),
    "readable by others": _mode(0o604),
    "another owner": _owner,
    "a FIFO": _fifo,
    "another session": _rewrite(lambda v: v.update(session_id="f" * 32)),
    "a session of its own without an id": _no_session_id,
    "the session file names another": _other_session,
    "another build": _rewrite(lambda v: v.update(build=v["build"].replace("xboxlive", "xbox"))),
    "another version": _rewrite(lambda v: v.update(version=2)),
    "a time that does not parse": _rewrite(lambda v: v.update(korrimar_xsts_not_after="soon")),
    "a time as a number": _rewrite(lambda v: v.update(user_token_not_after=4102444800)),
    "no Korrimar user hash": _rewrite(lambda v: v.update(korrimar_xsts_uhs="")),
    "an empty token": _rewrite(lambda v: v.update(korrimar_xsts_token="")),
    "not JSON": _bytes(b"\x00\xff not json"),
    "an array": _bytes(b"[]"),
    "empty": _bytes(b""),
    "too large": _bytes(b'{"pad":"' + b"x" * 70000 + b'"}'),
}


@pytest.mark.parametrize("case", UNTRUSTED)
def test_a_file_that_cannot_be_trusted_is_not_used_and_replaced(standins, run_binary, protocol,
                                                                state, tmp_path, case):
    first_chain(run_binary, standins, state)
    check = UNTRUSTED[case](state, tmp_path)
    fresh = (jwt_like("fresh-user"), jwt_like("fresh-xbox"), jwt_like("fresh-kr"))
    valid_chain(standins, tokens=fresh)
    result = check_no_token(renew(run_binary, state), fresh).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == WHOLE_CHAIN, f"the whole chain: {routes(result)}")
    [login] = result.requests_to(LOGIN)
    result.check(login.json()["identityToken"].endswith(fresh[2]), "the fresh token")
    check_kept(result, state, fresh)
    if check:
        check(result)


def test_an_unreadable_file_is_not_used_and_replaced(standins, run_binary, protocol):
    # Root reads a file whatever its mode: the runs go as an ordinary user.
    with open_root(standins) as (root, ca):
        state = State(root)
        stored_session(standins, state)
        as_root = os.geteuid() == 0
        if as_root:
            for path in (root, state.home, state.state_home, state.dir, state.file):
                os.chown(path, NOBODY, NOBODY)

        def run():
            argv = [program_path(), "--renew"]
            program, args = as_user(NOBODY, argv) if as_root else (argv[0], argv[1:])
            return check_no_token(run_binary(state.env(ca), program=program, args=args), KEPT)

        valid_chain(standins)
        run().check_exit(0).check_stdout(RENEWED)
        kept_file(state).chmod(0o000)
        fresh = (jwt_like("fresh-user"), jwt_like("fresh-xbox"), jwt_like("fresh-kr"))
        valid_chain(standins, tokens=fresh)
        result = check_no_token(run(), fresh).check_exit(0).check_stdout(RENEWED)
        result.check(routes(result) == WHOLE_CHAIN, f"the whole chain: {routes(result)}")
        result.check(kept_file(state).stat().st_mode & 0o777 == 0o600, "replaced, 0600")
        result.check(dict(kept_members(state))["korrimar_xsts_token"] == fresh[2], "fresh")


def test_a_directory_in_its_place_fails_nothing(standins, run_binary, protocol, state):
    first_chain(run_binary, standins, state)
    kept_file(state).unlink()
    kept_file(state).mkdir(mode=0o700)
    result = renew(run_binary, state).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == WHOLE_CHAIN, "the whole chain")
    # It cannot be replaced, and the run says nothing of it.
    result.check(kept_file(state).is_dir(), "the directory is left")


def test_a_file_that_cannot_be_written_fails_nothing(standins, run_binary, protocol, state):
    # Under RLIMIT_FSIZE the session's file fits and the tokens' does not
    # (EFBIG, as on a full disk): the renewal is whole all the same. The
    # tokens are long enough that their file outgrows what the session's save
    # is readied for.
    stored = state.write_session(standins.refresh_tokens.issue())
    limit = renewal_bound(stored)
    long_tokens = tuple(jwt_like(name) * 4 for name in ("u", "x", "k"))
    assert sum(map(len, long_tokens)) > limit
    valid_chain(standins, tokens=long_tokens)
    result = renew(run_binary, state, preexec=lambda: resource.setrlimit(
        resource.RLIMIT_FSIZE, (limit, limit)))
    result.check_exit(0).check_stdout(RENEWED)
    result.check(state.token() == standins.refresh_tokens.latest, "the session was saved")
    result.check(state.listing() == ["session", "session.lock"], f"left {state.listing()}")
    # The next run fetches the chain again and keeps it.
    result = renew(run_binary, state).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == WHOLE_CHAIN, "the whole chain")
    check_kept(result, state, long_tokens)


def test_forget_removes_the_kept_tokens_with_the_session(standins, run_binary, protocol, state):
    first_chain(run_binary, standins, state)
    (state.dir / "xbox-tokens.new").write_bytes(b"left by a killed save")
    result = check_no_token(run_binary(state.env(), args=["--forget"]), KEPT).check_exit(0)
    result.check(state.listing() == ["session.lock"], f"left {state.listing()}")
    # Nothing kept may sign the next run in: a person must.
    renew(run_binary, state).check_exit(3)


def test_forget_during_a_renewal_leaves_no_tokens_behind(standins, run_binary, protocol, state):
    stored_session(standins, state)
    standins.script(USER_AUTH, user_auth_answer(USER_TOKEN, valid_for=24 * HOURS).but(delay=1.5))
    standins.script(XSTS, xsts_service(16 * HOURS, XBOX_XSTS, KR_XSTS))
    forgot = {}
    arrived = threading.Event()
    standins.on_request.append(lambda r: r.route == USER_AUTH and arrived.set())

    def during(proc, chunks):
        if arrived.wait(20):
            forgot["result"] = run_binary(state.env(), args=["--forget"])

    result = renew(run_binary, state, during=during).check_exit(0).check_stdout(RENEWED)
    forgot["result"].check_exit(0)
    result.check(state.listing() == ["session.lock"], f"left {state.listing()}")


def test_each_account_keeps_its_own_and_takes_no_other(standins, run_binary, protocol, tmp_path):
    one, two = State(tmp_path, "bot-1"), State(tmp_path, "bot-2")
    first_chain(run_binary, standins, one)
    valid_chain(standins, tokens=(jwt_like("u2"), jwt_like("x2"), jwt_like("k2")))
    stored_session(standins, two)
    result = check_no_token(renew(run_binary, two), (jwt_like("u2"), jwt_like("x2"), jwt_like("k2")))
    result.check_exit(0)
    result.check((two.dir / "xbox-tokens").is_file() and kept_file(one).is_file(), "one each")
    # The other account's file copied in belongs to another session.
    shutil.copyfile(kept_file(one), kept_file(two))
    result = check_no_token(renew(run_binary, two), (jwt_like("u2"), jwt_like("x2"), jwt_like("k2")))
    result.check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == WHOLE_CHAIN, f"not the other account's: {routes(result)}")
    result = renew(run_binary, one).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == [LOGIN], "the first account's own tokens")


def test_a_code_sign_in_starts_a_session_with_tokens_of_its_own(standins, run_binary, protocol,
                                                                state):
    first_chain(run_binary, standins, state)
    old_id = dict(state.members())["session_id"]
    state.file.unlink()
    result = check_no_token(run_binary(state.env(), args=["--remember"]), KEPT).check_exit(0)
    new_id = dict(state.members())["session_id"]
    result.check(new_id != old_id and len(new_id) == 32, "a new session id")
    check_kept(result, state)
    result = renew(run_binary, state).check_exit(0).check_stdout(RENEWED)
    result.check(routes(result) == [LOGIN], "the new session's tokens used")


def test_status_says_until_when_the_kept_tokens_hold(standins, run_binary, protocol, state):
    first_chain(run_binary, standins, state)
    until = datetime.datetime.strptime(
        dict(kept_members(state))["user_token_not_after"], "%Y-%m-%dT%H:%M:%SZ"
    ) - datetime.timedelta(minutes=5)
    shown = until.strftime("%Y-%m-%dT%H:%M:%SZ")
    saved_at = dict(state.members())["saved_at"]
    text = check_no_token(run_binary(state.env(), args=["--status"]), KEPT).check_exit(0)
    text.check_stdout(f"Session: stored in {state.file}, saved at {saved_at}; Xbox Live tokens "
                      f"kept until {shown}\n".encode())
    got = events(check_no_token(run_binary(state.env(), args=["--json", "--status"]), KEPT))
    assert got == [{"event": "session", "action": "stored", "path": str(state.file),
                    "saved_at": saved_at, "kept_until": shown}], got
    # Tokens that no longer hold are not mentioned.
    _rewrite(lambda v: v.update(user_token_not_after="2026-01-01T00:00:00Z",
                                korrimar_xsts_not_after="2026-01-01T00:00:00Z"))(state, None)
    plain = run_binary(state.env(), args=["--status"]).check_exit(0)
    plain.check_stdout(f"Session: stored in {state.file}, saved at {saved_at}\n".encode())
    assert routes(plain) == [] and routes(text) == [], "no exchange"


def test_runs_started_together_each_make_the_login_alone(standins, run_binary, protocol, state):
    first_chain(run_binary, standins, state)
    token = state.token()
    results = at_once(run_binary, [(state, ["--renew"])] * 6)
    for result in results:
        check_no_token(result, KEPT).check_exit(0).check_stdout(RENEWED)
    logins = standins.requests(LOGIN)
    others = [r for r in standins.requests() if r.route != LOGIN]
    # The first run's five requests are in the records too.
    assert len(logins) == 7 and len(others) == 4, [r.route for r in standins.requests()]
    assert state.token() == token, "no run spent the refresh token"


def test_runs_started_together_without_tokens_renew_one_after_the_other(
        standins, run_binary, protocol, state):
    # The first to take the lock renews; each after it renews with the token
    # the one before saved, whether or not that one's tokens were kept yet.
    stored_session(standins, state)
    valid_chain(standins)
    results = at_once(run_binary, [(state, ["--renew"])] * 4)
    # A run that waits over a second for the others' lock says so first.
    waited = state.line("waiting")
    for result in results:
        check_no_token(result, KEPT).check_exit(0).check(
            result.stdout in (RENEWED, waited + RENEWED),
            f"a renewal, after at most the waiting line: {result.stdout!r}")
    grants = standins.requests(TOKEN)
    sent = [dict(r.form())["refresh_token"] for r in grants]
    assert len(set(sent)) == len(sent), "no token redeemed twice"
    assert state.token() == standins.refresh_tokens.latest
    result = renew(run_binary, state).check_exit(0)
    result.check(routes(result) == [LOGIN], "the tokens kept by one of them are used")


def test_a_plain_run_keeps_nothing(standins, run_binary, protocol, state):
    valid_chain(standins)
    result = check_no_token(run_binary(state.env()), KEPT).check_exit(0)
    result.check(not state.dir.exists(), "no file")


@pytest.mark.traced
@pytest.mark.parametrize("before", ["no file", "an older file"])
def test_a_kill_while_the_file_is_saved_loses_nothing(standins, run_binary, protocol, state,
                                                      before):
    # strace holds the third fsync and those after it (the session's save
    # makes the first two) for a second and a half; the kill comes once the
    # temporary is there.
    if before == "an older file":
        # Tokens of an earlier chain that have expired since: the whole
        # chain runs, its token rotates, and the file is saved anew.
        first_chain(run_binary, standins, state)
        _rewrite(lambda v: v.update(user_token_not_after="2026-01-01T00:00:00Z",
                                    korrimar_xsts_not_after="2026-01-01T00:00:00Z"))(state, None)
        older = kept_file(state).read_bytes()
    else:
        stored_session(standins, state)
    fresh = (jwt_like("fresh-user"), jwt_like("fresh-xbox"), jwt_like("fresh-kr"))
    valid_chain(standins, tokens=fresh)
    temporary = state.dir / "xbox-tokens.new"
    killed = threading.Event()

    def during(proc, chunks):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not temporary.exists():
            time.sleep(0.005)
        if (child := child_of(proc)) is not None:
            os.kill(child, signal.SIGKILL)
            killed.set()

    strace = ["/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
              "-e", "inject=fsync:delay_enter=1500000:when=3+"]
    if preload := faked_clock().get("LD_PRELOAD"):
        strace = ["/usr/bin/env", "-u", "LD_PRELOAD", *strace, "-E", f"LD_PRELOAD={preload}"]
    result = check_no_token(run_binary(state.env(), program=strace[0], during=during,
                                       args=[*strace[1:], program_path(), "--renew"]), fresh)
    result.check(killed.is_set() and result.exit_code == -signal.SIGKILL, "killed during the save")
    result.check(state.token() == standins.refresh_tokens.latest, "the rotated token is on disk")
    if before == "an older file":
        result.check(kept_file(state).read_bytes() == older, "the older file is whole")
    else:
        result.check(not kept_file(state).exists(), "no file half written")
    # The next run renews, whatever the kill left, and saves whole.
    valid_chain(standins, tokens=fresh)
    after = check_no_token(renew(run_binary, state), fresh).check_exit(0).check_stdout(RENEWED)
    check_kept(after, state, fresh)
    result.check(state.listing() == ["session", "session.lock", "xbox-tokens"],
                 f"left {state.listing()}")
