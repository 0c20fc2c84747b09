"""`kr-signin --json`: the run's events for programs, one JSON object a line.

Every case runs over HTTP/2 and HTTP/1.1; the lines are parsed with Python's
json (json_events.events checks each object's shape) and held against what the
default mode prints for the same answers.
"""

import json
import re

import pytest

from json_events import as_default_mode, as_written, events
from standins import (
    ACCESS_TOKEN, DEVICE_CODE, DEVICE_CODE_VALUE, KR_RELYING_PARTY, KR_XSTS_TOKEN, LOGIN,
    LOGIN_BODY, MESSAGE, REFRESH_TOKEN, TOKEN, USER_AUTH, USER_CODE, USER_TOKEN,
    XBOX_RELYING_PARTY, XBOX_XSTS_TOKEN, XSTS, Answer, device_code_answer, login_answer,
    pending_answer, xsts_answer,
)
from standins.expected import AUTHENTICATED as AUTHENTICATED_LINE, login_line
from standins.expected import (
    AADSTS700016, CLIENT_ID_ADVICE, GZIP_CORRUPT, HAPPY, NO_PROFILE, NO_PROFILE_ADVICE,
    UNKNOWN_CLIENT_ID, built_instructions,
)

SCOPES_ADVICE = "use a registration that is allowed XboxLive.SignIn and XboxLive.offline_access"

# How libcurl words a TCP reset met while reading, on either protocol.
RESET_TEXT = "Recv failure: Connection reset by peer"
from standins.services import VERIFICATION_URI

CODE = {"event": "code", "verification_uri": VERIFICATION_URI, "user_code": USER_CODE,
        "expires_in": 900, "interval": 1, "message": MESSAGE}
AUTHENTICATED = {"event": "authenticated"}


def login(body=LOGIN_BODY, status=200, complete=True):
    return {"event": "login", "status": status, "complete": complete, "body": as_written(body)}


def error(stage, text, **fields):
    return {"event": "error", "stage": stage, "text": text, **fields}


def on_xsts(party, answer):
    def serve(request):
        return answer if json.loads(request.body).get("RelyingParty") == party else xsts_answer(request)
    return serve


def run_both_modes(run_binary):
    """The same answers in both modes: (parsed events, the --json result, the default one)."""
    as_json = run_binary(args=["--json"])
    plain = run_binary()
    parsed = events(as_json)
    as_json.check(as_json.exit_code == plain.exit_code,
                  f"exit {as_json.exit_code} with --json, {plain.exit_code} without")
    # A JSON string holds no invalid UTF-8: compare after the writer's replacement.
    plain_text = as_written(plain.stdout).encode()
    as_json.check(as_default_mode(parsed) == plain_text,
                  f"the events say other than the default mode:\n  {as_default_mode(parsed)!r}\n"
                  f"  {plain_text!r}")
    as_json.check(as_json.stderr == b"", "something went to stderr")
    return parsed, as_json


def test_whole_sign_in(standins, run_binary, protocol):
    parsed, result = run_both_modes(run_binary)
    result.check_exit(0)
    result.check(parsed == [CODE, AUTHENTICATED, login()], f"events {parsed}")
    secrets = [DEVICE_CODE_VALUE, ACCESS_TOKEN, REFRESH_TOKEN, USER_TOKEN, XBOX_XSTS_TOKEN,
               KR_XSTS_TOKEN]
    printed = [secret for secret in secrets if secret.encode() in result.stdout]
    result.check(not printed, f"printed: {printed}")


@pytest.mark.parametrize("members, expires_in, interval", [
    pytest.param({"expires_in": "120"}, 120, 1, id="expires_in as a decimal string"),
    pytest.param({"expires_in": "soon"}, 900, 1, id="unusable expires_in: 900"),
    pytest.param({"interval": 0}, 900, 5, id="no usable interval: 5", marks=pytest.mark.slow),
])
def test_code_event_gives_the_values_the_run_uses(standins, run_binary, protocol, members,
                                                  expires_in, interval):
    standins.script(DEVICE_CODE, device_code_answer(**members))
    result = run_binary(args=["--json"]).check_exit(0)
    [code, *_] = events(result)
    result.check(code == dict(CODE, expires_in=expires_in, interval=interval), f"code event {code}")


@pytest.mark.parametrize("arrange, expected, exit_code", [
    pytest.param(lambda s: s.script(XSTS, on_xsts(XBOX_RELYING_PARTY, Answer.json(
        {"XErr": 2148916233}, status=401))),
                 [CODE, AUTHENTICATED, error("xsts_xbox", "401 Unauthorized", status=401),
                  error("xsts_xbox", NO_PROFILE, status=401, xerr=2148916233,
                        advice=NO_PROFILE_ADVICE),
                  {"event": "warning", "text": "inconsistent user hash"}, login()], 0,
                 id="XErr refusal, then the hash warning"),
    pytest.param(lambda s: s.script(XSTS, on_xsts(KR_RELYING_PARTY, Answer.json(
        {"XErr": 7, "Redirect": "https://a.test/p"}, status=403))),
                 [CODE, AUTHENTICATED, error("xsts_korrimar", "403 Forbidden", status=403),
                  error("xsts_korrimar", "Xbox Live refused this account (XErr 7 = 0x7); "
                        "see https://a.test/p", status=403, xerr=7),
                  error("login", "no user hash in the Korrimar XSTS answer")], 1,
                 id="unknown XErr with Redirect, then no user hash"),
    pytest.param(lambda s: s.script(USER_AUTH, Answer(status=400)),
                 [CODE, AUTHENTICATED, error("user_auth", "400 Bad Request", status=400),
                  error("user_auth", "Xbox Live refused the identity platform's ticket",
                        status=400), login()], 0, id="ticket refused"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer.json(
        {"error": "unauthorized_client", "error_description": AADSTS700016 + "\r\nTrace ID: t1"},
        status=400)),
                 [error("device_code", "400 Bad Request", status=400),
                  error("device_code", f"unauthorized_client: {AADSTS700016} (trace id t1); "
                        + UNKNOWN_CLIENT_ID, status=400, aadsts="AADSTS700016",
                        advice=CLIENT_ID_ADVICE)], 1, id="AADSTS700016"),
    pytest.param(lambda s: s.script(TOKEN, pending_answer(), Answer.json(
        {"error": "expired_token", "error_description": "AADSTS70019: gone"}, status=400)),
                 [CODE, error("token", "expired_token: AADSTS70019: gone", status=400,
                              aadsts="AADSTS70019"),
                  error("token", "the code expired before it was entered; run again", status=400,
                        aadsts="AADSTS70019", advice="run again")], 1, id="poll gives up"),
    pytest.param(lambda s: s.script(LOGIN, login_answer(b'{"error":"banned"}', status=403)),
                 [CODE, AUTHENTICATED, error("login", "403 Forbidden", status=403),
                  login(b'{"error":"banned"}', 403)], 1, id="login refused"),
    # A cut answer: the error event says so before the login event, which says
    # it too; a program that takes only a complete login never sees it.
    pytest.param(lambda s: s.script(LOGIN, login_answer().but(gzip="corrupt", gzip_split=30)),
                 [CODE, AUTHENTICATED,
                  error("login", "200 OK: the answer arrived incomplete: " + GZIP_CORRUPT,
                        status=200),
                  login(LOGIN_BODY[:30], complete=False)], 1, id="login cut"),
    pytest.param(lambda s: s.script(LOGIN, login_answer().but(cut_after=30, cut="reset")),
                 [CODE, AUTHENTICATED,
                  error("login", "200 OK: the answer arrived incomplete: " + RESET_TEXT,
                        status=200),
                  login(LOGIN_BODY[:30], complete=False)], 1, id="login reset mid-body"),
    # A cut refusal has its status line; the login event still says the body is cut.
    pytest.param(lambda s: s.script(LOGIN, login_answer(b"<html>denied</html>", status=403).but(
        gzip="truncated", gzip_split=6)),
                 [CODE, AUTHENTICATED, error("login", "403 Forbidden", status=403),
                  login(b"<html>", 403, complete=False)], 1, id="login refused, cut"),
    # An AADSTS code given as the error is the events' aadsts, as one at the
    # start of the description is.
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer.json({"error": "AADSTS700016"}, 400)),
                 [error("device_code", "400 Bad Request", status=400),
                  error("device_code", "AADSTS700016; " + UNKNOWN_CLIENT_ID, status=400,
                        aadsts="AADSTS700016", advice=CLIENT_ID_ADVICE)], 1,
                 id="AADSTS code as the error"),
    pytest.param(lambda s: s.script(TOKEN, Answer.json(
        {"error": "AADSTS70011", "error_description": "\r\nTrace ID: t2"}, status=400)),
                 [CODE, error("token", "AADSTS70011 (trace id t2)", status=400,
                              aadsts="AADSTS70011"),
                  error("token", "the application registration may not ask for the Xbox Live "
                        "scopes; " + SCOPES_ADVICE, status=400, aadsts="AADSTS70011",
                        advice=SCOPES_ADVICE)], 1, id="AADSTS code as the poll's error"),
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer.json(
        {"error": "", "error_description": "\nTrace ID: abc"}, status=400)),
                 [error("device_code", "400 Bad Request", status=400),
                  error("device_code", "(trace id abc)", status=400)], 1, id="only a trace id"),
    # No device code in a 200: one error event, no code event, no poll.
    pytest.param(lambda s: s.script(DEVICE_CODE, Answer.json({"user_code": USER_CODE})),
                 [error("device_code", "200 OK: no device code in the answer", status=200)], 1,
                 id="no device code"),
    # Without a message the instruction is built from the page and the code,
    # and the code event's message is that text, as the default mode prints it.
    pytest.param(lambda s: s.script(DEVICE_CODE, device_code_answer(message="")),
                 [dict(CODE, message=built_instructions().decode()[:-1]), AUTHENTICATED,
                  login()], 0, id="empty message"),
])
def test_failure_events(standins, run_binary, protocol, arrange, expected, exit_code):
    arrange(standins)
    parsed, result = run_both_modes(run_binary)
    result.check_exit(exit_code)
    result.check(parsed == expected, f"events\n  {parsed}\nexpected\n  {expected}")


# Bytes no JSON string can hold as they are.
AWKWARD = b"{\"a\":\"\x00\xff\xfe\xc3(\xed\xa0\x80\xf4\x90\x80\x80\x1b[2J\r\n\xe2\x80\xa8<&>\"}\n"


@pytest.mark.parametrize("route, answer, check", [
    pytest.param(LOGIN, login_answer(AWKWARD), lambda parsed: parsed[-1] == login(AWKWARD),
                 id="login body: invalid UTF-8, NUL, controls"),
    pytest.param(LOGIN, login_answer(b"<html>\x00</html>", status=502),
                 lambda parsed: parsed[-2:] == [error("login", "502 Bad Gateway", status=502),
                                               login(b"<html>\x00</html>", 502)],
                 id="login body that is not JSON"),
    pytest.param(DEVICE_CODE, Answer(body=b'{"message":"Open\\u0000 \xff\xfe page","interval":1,'
                                          b'"device_code":"d"}',
                                     headers=[("Content-Type", "application/json")]),
                 lambda parsed: parsed[0]["message"] == "Open\x00 \ufffd\ufffd page",
                 id="instruction text with NUL and invalid UTF-8"),
    pytest.param(XSTS, on_xsts(XBOX_RELYING_PARTY, Answer(status=401, body=b"\xff\x00 not JSON")),
                 lambda parsed: error("xsts_xbox", "401 Unauthorized", status=401) in parsed
                 and not any(e.get("xerr") for e in parsed), id="refusal body that is not JSON"),
    pytest.param(DEVICE_CODE, Answer(status=400, body=b'{"error":"x\xff","error_description":'
                                     b'"bad \\u0000\xc3( text"}'),
                 lambda parsed: parsed[-1] == error("device_code", "x\ufffd: bad  \ufffd( text",
                                                    status=400),
                 id="refusal with NUL and invalid UTF-8"),
])
def test_awkward_bodies(standins, run_binary, protocol, route, answer, check):
    standins.script(route, answer)
    parsed, result = run_both_modes(run_binary)
    result.check(check(parsed), f"events {parsed}")


@pytest.mark.parametrize("args", [["--json", "--json"], ["--json", ""], ["--JSON"], ["json"],
                                  ["-j"], ["--json="]])
def test_only_the_one_argument_asks_for_json(standins, run_binary, protocol, args):
    result = run_binary(args=args).check_exit(0)
    result.check_stdout(HAPPY)


def test_del_and_c1_controls_are_escapes_in_every_event(standins, run_binary, protocol):
    # Valid JSON as they are, but a terminal that shows the line would act on them.
    message = "Open\x7f the\u009b2J page\u0085 \u00a0now"
    body = '{"a":"\x7f\u0080\u009f\u00a0"}'.encode()
    standins.script(DEVICE_CODE, device_code_answer(message=message))
    standins.script(LOGIN, login_answer(body))
    result = run_binary(args=["--json"]).check_exit(0)
    result.check(b"\x7f" not in result.stdout and not re.search(rb"\xc2[\x80-\x9f]", result.stdout),
                 "DEL or a C1 control written as it is")
    result.check(b"Open\\u007f the\\u009b2J page\\u0085 \xc2\xa0now" in result.stdout
                 and b'\\"\\u007f\\u0080\\u009f\xc2\xa0\\"' in result.stdout, "the escapes")
    result.check(events(result) == [dict(CODE, message=message), AUTHENTICATED, login(body)],
                 "the same texts")
    # The default mode prints both as they came.
    run_binary().check_exit(0).check_stdout(
        message.encode() + b"\n" + AUTHENTICATED_LINE + login_line(body))
