"""Serve a whole sign-in on loopback, for a demo or for trying a client by hand.

    /usr/bin/python3 tests/e2e/standins --run build/kr-signin
    /usr/bin/python3 tests/e2e/standins            # prints the env, serves until Ctrl-C

The token endpoint answers "authorization_pending" --pending times (as while a
person is still typing the code), then with an access token.
"""

import argparse
import os
import signal
import subprocess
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
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="with --run: kill the program after this many seconds")
    parser.add_argument("--run", nargs=argparse.REMAINDER, metavar="PROGRAM",
                        help="run PROGRAM [ARGS] against the stand-ins, then stop")
    args = parser.parse_args(argv)
    stop_signals = {signal.SIGINT, signal.SIGTERM}
    if not args.run:
        # Blocked before the server threads start, so they inherit it and only
        # sigwait below ever sees these.
        signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)

    with StandIns(alpn=ALPN_FOR_PROTOCOL[args.protocol]) as s:
        s.script(TOKEN, *[pending_answer()] * args.pending, then=DEFAULT)
        if not args.quiet:
            s.on_request.append(_log)
        env = s.env()
        if not args.run:
            for name, value in env.items():
                print(f"export {name}={value}", flush=True)
            print("stand-ins: serving; Ctrl-C stops", file=sys.stderr, flush=True)
            signal.sigwait(stop_signals)
            return 0
        run_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **env}
        try:
            proc = subprocess.run(args.run, env=run_env, stdin=subprocess.DEVNULL,
                                  timeout=args.timeout)
        except FileNotFoundError:
            print(f"stand-ins: {args.run[0]}: no such program", file=sys.stderr)
            return 127
        except KeyboardInterrupt:
            return 130
        except subprocess.TimeoutExpired:
            print(f"stand-ins: {args.run[0]} still running after {args.timeout} s: killed",
                  file=sys.stderr)
            return 124
        s.wait_idle(1.0)
        conns = s.connections
        print(f"stand-ins: {len(s.requests())} requests, {len(conns)} TCP connections, "
              f"{sum(h.ok for h in s.handshakes)} TLS handshakes, "
              f"{sum(c.bytes_in for c in conns)} B received, {sum(c.bytes_out for c in conns)} B sent",
              file=sys.stderr)
        return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
