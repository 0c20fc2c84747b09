"""Serve a whole sign-in on loopback, for trying a client by hand (the demo
itself is tests/e2e/demo.py).

    /usr/bin/python3 tests/e2e/standins            # prints the env, serves until Ctrl-C

The token endpoint answers "authorization_pending" --pending times (as while a
person is still typing the code), then with an access token.
"""

import argparse
import signal
import sys
from pathlib import Path

if __package__ in (None, ""):  # run as a directory: make the package importable
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from standins import ALPN_FOR_PROTOCOL, DEFAULT, TOKEN, StandIns, pending_answer  # noqa: E402


def _log(request):
    print(f"stand-ins: {request.protocol} conn {request.connection} {request.method} "
          f"https://{request.host}{request.path} -> {request.status}", file=sys.stderr, flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="standins", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--protocol", choices=sorted(ALPN_FOR_PROTOCOL), default="h2")
    parser.add_argument("--pending", type=int, default=2,
                        help="token polls answered 'authorization_pending' first (default 2)")
    parser.add_argument("--quiet", action="store_true", help="do not log each request")
    args = parser.parse_args(argv)
    stop_signals = {signal.SIGINT, signal.SIGTERM}
    # Blocked before the server threads start, so they inherit it and only
    # sigwait below ever sees these.
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    with StandIns(alpn=ALPN_FOR_PROTOCOL[args.protocol]) as s:
        s.script(TOKEN, *[pending_answer()] * args.pending, then=DEFAULT)
        if not args.quiet:
            s.on_request.append(_log)
        for name, value in s.env().items():
            print(f"export {name}={value}", flush=True)
        print("stand-ins: serving; Ctrl-C stops", file=sys.stderr, flush=True)
        signal.sigwait(stop_signals)
    return 0

if __name__ == "__main__":
    sys.exit(main())
