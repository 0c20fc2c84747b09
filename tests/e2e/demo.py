"""A whole sign-in of the real binary against the stand-ins, with no internet.

    /usr/bin/python3 tests/e2e/demo.py [--protocol h2|http/1.1] [--remember | --renew] [PROGRAM]

The program's standard output is passed through untouched, as it is written;
the demo's own notes go to standard error. The exit status is the program's.

With --remember the program runs twice with --remember, in a temporary HOME and
XDG_STATE_HOME: the first run signs in with the code and keeps the session,
the second renews it with no code. The exit status is the first run's when it
failed, else the second's.

With --renew, an unattended job's life: --status and --renew find nothing
stored (exit 3), a person signs in once with --remember, --renew then renews
with no code, and after the identity platform ends the session (as after
months unused) --renew says a person must sign in and exits 3. The exit
status is the first unexpected one, else the last run's: 3.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from standins import (  # noqa: E402
    ALPN_FOR_PROTOCOL, DEFAULT, DEVICE_CODE, TOKEN, StandIns, device_code_answer,
    passed_on, pending_answer, program_path, refresh_refusal,
)

# As a person still typing the code would see it: a couple of polls pending.
INTERVAL = 2
PENDING_POLLS = 2


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--protocol", choices=sorted(ALPN_FOR_PROTOCOL), default="h2")
    runs = parser.add_mutually_exclusive_group()
    runs.add_argument("--remember", action="store_true",
                      help="two runs with --remember: the second needs no code")
    runs.add_argument("--renew", action="store_true",
                      help="an unattended job's runs, ending with exit 3: a person must sign in")
    parser.add_argument("program", nargs="?", help="default: build/kr-signin of this tree")
    args = parser.parse_args(argv)
    program = program_path(args.program)
    if not program.is_file():
        print(f"demo: {program}: no such program; build it first (make)", file=sys.stderr)
        return 127

    with StandIns(alpn=ALPN_FOR_PROTOCOL[args.protocol]) as standins:
        standins.script(DEVICE_CODE, device_code_answer(interval=INTERVAL))
        standins.script(TOKEN, *[pending_answer()] * PENDING_POLLS, then=DEFAULT)
        print(f"demo: simulated: all four services are local stand-ins behind a loopback "
              f"CONNECT proxy with a demo CA; the code counts as entered after {PENDING_POLLS} "
              f"pending polls, {INTERVAL} s apart.", file=sys.stderr, flush=True)
        # A sanitizer build's settings, and under faketime the stand-ins' clock.
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **passed_on(), **standins.env()}
        if not args.remember and not args.renew:
            return run(program, [], env)
        with tempfile.TemporaryDirectory(prefix="kr-demo-state-") as state:
            if args.renew:
                env.update(HOME=state, XDG_STATE_HOME=state)
                return renewals(program, env, standins)
            env.update(HOME=state, XDG_STATE_HOME=state)
            code = run(program, ["--remember"], env)
            if code != 0:
                return code
            print("demo: the same again: the stored session is renewed, with no code and no "
                  "waiting.", file=sys.stderr, flush=True)
            return run(program, ["--remember"], env)


# The identity platform's answer to a session unused for too long.
INACTIVE = ("AADSTS70008: The provided authorization code or refresh token has expired due to "
            "inactivity.\r\nTrace ID: 0f6a2b1c-demo\r\nCorrelation ID: 5e1d-demo")


def renewals(program, env, standins):
    def end_the_session():
        standins.script(TOKEN, refresh_refusal("invalid_grant", INACTIVE))

    # (note, arguments, the exit status it shows, what changes first)
    steps = [
        ("an unattended job with nothing stored yet asks for a person", ["--status"], 3, None),
        (None, ["--renew"], 3, None),
        ("a person signs in once", ["--remember"], 0, None),
        ("from now on the job renews with no code", ["--renew"], 0, None),
        (None, ["--status"], 0, None),
        ("the identity platform ends the session, as after months unused; the job says a "
         "person must sign in", ["--renew"], 3, end_the_session),
    ]
    code = 0
    for note, args, expected, change in steps:
        if note:
            print(f"demo: {note}.", file=sys.stderr, flush=True)
        if change:
            change()
        print(f"demo: $ kr-signin {' '.join(args)}", file=sys.stderr, flush=True)
        code = run(program, args, env)
        print(f"demo: exit status {code}", file=sys.stderr, flush=True)
        if code != expected:
            return code
    return code


def run(program, args, env):
    proc = subprocess.Popen([str(program), *args], env=env, stdin=subprocess.DEVNULL)
    try:
        code = proc.wait()
    except KeyboardInterrupt:  # the program got the same interrupt
        code = proc.wait()
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
