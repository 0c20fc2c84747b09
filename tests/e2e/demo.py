"""A whole sign-in of the real binary against the stand-ins, with no internet.

    /usr/bin/python3 tests/e2e/demo.py [--protocol h2|http/1.1] [--remember] [PROGRAM]

The program's standard output is passed through untouched, as it is written;
the demo's own notes go to standard error. The exit status is the program's.

With --remember the program runs twice with --remember, in a temporary HOME and
XDG_STATE_HOME: the first run signs in with the code and keeps the session,
the second renews it with no code. The exit status is the first run's when it
failed, else the second's.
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
    passed_on, pending_answer, program_path,
)

# As a person still typing the code would see it: a couple of polls pending.
INTERVAL = 2
PENDING_POLLS = 2


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--protocol", choices=sorted(ALPN_FOR_PROTOCOL), default="h2")
    parser.add_argument("--remember", action="store_true",
                        help="two runs with --remember: the second needs no code")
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
        if not args.remember:
            return run(program, [], env)
        with tempfile.TemporaryDirectory(prefix="kr-demo-state-") as state:
            env.update(HOME=state, XDG_STATE_HOME=state)
            code = run(program, ["--remember"], env)
            if code != 0:
                return code
            print("demo: the same again: the stored session is renewed, with no code and no "
                  "waiting.", file=sys.stderr, flush=True)
            return run(program, ["--remember"], env)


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
