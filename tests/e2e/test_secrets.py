"""Credentials stay out of what the tool prints and off the disk, on every way
a sign-in can fail.

Each error answer here hands the request back to the tool (the body in the
answer's body and in a header), the way a careless service might. The tool
runs under strace in a fresh HOME, working directory and TMPDIR, with
SSLKEYLOGFILE pointing into them, so any file it opened for writing, created,
renamed or removed shows.
"""

import re

import pytest

from checked_signin import SERVICES, check_no_secret_leaked, faulty, host, replaced, serve_checking
from standins import (
    DEVICE_CODE, LOGIN, TOKEN, USER_AUTH, XSTS, XSTS_HOST, Answer, faked_clock_files, program_path,
)

PROXY_PASSWORD = "pw-SECRET-proxy-3e1d"
# Calls that change the file system; an open() changes it when it may write.
CHANGES = ("creat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat",
           "link", "linkat", "symlink", "symlinkat", "truncate", "ftruncate")
WRITE_FLAGS = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE")


def echo(status):
    """An error answer that carries the request it got, body and headers."""
    def answer(request):
        sent = {"body": request.body.decode("latin-1"), "headers": request.headers}
        return Answer.json({"echo": sent}, status=status,
                           headers=[("X-Echo", request.body.decode("latin-1"))])
    return answer


def echo_cut(request):
    return echo(200)(request).but(cut_after=60)


def redirect_loop(route):
    # Ten in a row: the tenth is not followed. 307 keeps the POST and its body.
    def arrange(standins):
        service = SERVICES[route]
        standins.script(route, *[Answer.redirect(307, route[1])] * 10, then=service)
    return arrange


def failure_paths():
    for route, nth, name in ((DEVICE_CODE, 1, "device code"), (TOKEN, 1, "token poll"),
                             (USER_AUTH, 1, "user authentication"), (XSTS, 1, "XSTS Xbox Live"),
                             (XSTS, 2, "XSTS Korrimar"), (LOGIN, 1, "login")):
        yield f"{name}: 500 echoing the request", replaced(route, echo(500), nth)
        yield f"{name}: 200 echoing the request, cut mid-body", replaced(route, echo_cut, nth)
        yield f"{name}: no answer", faulty(route, nth, fault="reset")
        if nth == 1:
            yield f"{name}: redirect limit", redirect_loop(route)
    yield "proxy with a password refuses the connection", lambda s: {
        "HTTPS_PROXY": f"http://user:{PROXY_PASSWORD}@127.0.0.1:{s.refusing_port}"}
    yield "proxy with a password refuses the tunnel", lambda s: s.host(XSTS_HOST, connect=407)
    yield "expired certificate at XSTS", host(XSTS_HOST, cert="expired")


# Each arranges the stand-ins and may hand back environment to change.
PATHS = list(failure_paths())


def in_dir_script(path):
    path.write_text('#!/bin/sh\ncd "$1" && shift && exec "$@"\n')
    path.chmod(0o755)
    return path


def changes_to_files(trace):
    # Under faketime every process opens libfaketime's shared clock for writing.
    clock = [f'"{path}"' for path in faked_clock_files()]
    found = []
    for line in trace.splitlines():
        call = re.match(r"\d+\s+(\w+)\(", line)
        if not call or "= -1" in line:
            continue
        name = call.group(1)
        if name in ("open", "openat", "openat2") and any(path in line for path in clock):
            continue
        if name in CHANGES or (name in ("open", "openat", "openat2") and WRITE_FLAGS.search(line)):
            found.append(line)
    return found


@pytest.mark.traced
@pytest.mark.parametrize("arrange", [p[1] for p in PATHS], ids=[p[0] for p in PATHS])
def test_no_secret_printed_and_nothing_written(standins, run_binary, tmp_path, arrange):
    standins.use_protocol("h2")
    serve_checking(standins)
    env = {"HTTPS_PROXY": standins.proxy_url.replace("://", f"://user:{PROXY_PASSWORD}@")}
    env.update(arrange(standins) or {})
    home, work, tmp = (tmp_path / name for name in ("home", "work", "tmp"))
    for d in (home, work, tmp):
        d.mkdir()
    env.update(HOME=home, TMPDIR=tmp, SSLKEYLOGFILE=tmp / "keys.log")
    trace = tmp_path / "trace"
    result = run_binary(env, program=in_dir_script(tmp_path / "in-dir"), args=[
        work, "strace", "-f", "-qq", "-o", trace, "-e", "trace=%file,ftruncate",
        program_path()])
    result.check(result.exit_code in (0, 1), "the run did not end by itself")
    check_no_secret_leaked(result, more=(PROXY_PASSWORD,))
    written = changes_to_files(trace.read_text())
    result.check(not written, "files changed:\n" + "\n".join(written))
    left = [str(p) for d in (home, work, tmp) for p in d.iterdir()]
    result.check(not left, f"files left behind: {left}")
