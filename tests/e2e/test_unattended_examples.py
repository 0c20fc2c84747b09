"""The README's crontab line and the systemd user units in docs/examples:
the units pass systemd-analyze verify, and the service's command and the
crontab line, run as systemd and cron would run them, hand the login answer
on after a renewal and tell a person when one must sign in."""

import fcntl
import os
import pwd
import re
import shutil
import subprocess
import threading
import time

import pytest

from standins import DEVICE_CODE, LOGIN_BODY, TOKEN, Answer, refresh_refusal
from standins.expected import no_token_line
from standins.runner import REPO, program_path
from stored_session import State, check_no_token, remember
from test_unattended import EXPIRED, EXPIRED_REASON

EXAMPLES = REPO / "docs" / "examples"
UNITS = [EXAMPLES / "kr-signin-renew.service", EXAMPLES / "kr-signin-renew.timer"]


@pytest.fixture
def state(tmp_path):
    return State(tmp_path)


def test_the_units_verify(tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("no systemd-analyze here: the example units are not verified")
    # Their Documentation= names the manual page this tree built.
    built = program_path().resolve().parent / "kr-signin.1"
    page = built if built.exists() else REPO / "build" / "kr-signin.1"
    (tmp_path / "man" / "man1").mkdir(parents=True)
    shutil.copy(page, tmp_path / "man" / "man1" / "kr-signin.1")
    (tmp_path / "run").mkdir(mode=0o700)
    proc = subprocess.run(
        [analyze, "--user", "verify", *map(str, UNITS)], capture_output=True, text=True,
        env={"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": str(tmp_path / "run"),
             "MANPATH": str(tmp_path / "man"), "HOME": str(tmp_path)}, timeout=60)
    # A setting it cannot parse is only a warning: any word from it fails too.
    assert proc.returncode == 0 and not proc.stdout and not proc.stderr, proc


ESCAPES = {"\\\\": "\\", "\\n": "\n", "\\t": "\t", "\\'": "'", '\\"': '"'}


def service_command():
    """ExecStart= as systemd runs it: lines joined, %% and $$ undone, then
    split into words with quotes removed and C escapes undone. The command
    uses no other specifier or variable, which this does not model."""
    text = re.sub(r"\\\n", " ", UNITS[0].read_text())
    [value] = [line[len("ExecStart="):] for line in text.splitlines()
               if line.startswith("ExecStart=")]
    assert "%" not in value.replace("%%", "") and "$" not in value.replace("$$", ""), value
    value = value.replace("%%", "%").replace("$$", "$")
    words = []
    for quoted, plain in re.findall(r"""'((?:[^'\\]|\\.)*)'|(\S+)""", value):
        word = quoted or plain
        assert all(m in ESCAPES for m in re.findall(r"\\.", word)), word
        words.append(re.sub(r"\\.", lambda m: ESCAPES[m.group(0)], word))
    return words


def crontab_line():
    """The README's crontab line: one line, as cron reads a crontab."""
    [block] = re.findall(r"^```crontab\n(.*?)\n```$", (REPO / "README.md").read_text(),
                         re.S | re.M)
    assert "\n" not in block, f"more than one line: {block!r}"
    return block


def crontab_command():
    """The README's crontab line as cron's shell gets it: past the five time
    fields, with \\% as % (an unescaped % would end the command)."""
    command = crontab_line().split(None, 5)[5]
    assert "%" not in command.replace("\\%", ""), command
    return ["/bin/sh", "-c", command.replace("\\%", "%")]


def test_crontab_accepts_the_line(tmp_path):
    # Debian's crontab checks a file as `crontab -e` would install it.
    table = tmp_path / "crontab"
    table.write_text(crontab_line() + "\n")
    proc = subprocess.run(["crontab", "-n", str(table)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    assert proc.returncode == 0 and "errors" not in proc.stderr, proc


# Where "Building for real use" installs the program: off cron's PATH. The run
# gets a mount namespace of its own in which this directory is the test's.
INSTALLED = "/usr/local/bin"
# Mounts the test's directory there, then runs the command as cron would.
AS_CRON = 'mount --bind "$0" ' + INSTALLED + ' && exec /bin/sh -c "$1"'


def mount_namespace(directory):
    """unshare's options for a mount namespace in which this user may mount
    directory at INSTALLED."""
    options = ["--mount"] if os.geteuid() == 0 else ["--user", "--map-root-user", "--mount"]
    probe = ["unshare", *options, "--", "/bin/sh", "-c", AS_CRON, directory, "true"]
    if subprocess.run(probe, capture_output=True, timeout=30).returncode != 0:
        pytest.skip(f"this user cannot mount on {INSTALLED} in a namespace of its own: the "
                    "crontab line is not run as cron would")
    return options


def cron_environment(state):
    """What cron gives a job (HOME, LOGNAME, SHELL, its own PATH), with what
    the crontab's variable lines would add: where the session is kept (as
    the README says) and, for the stand-ins, their proxy and CA."""
    return {"PATH": "/usr/bin:/bin", "HOME": state.home, "LOGNAME": pwd.getpwuid(os.getuid())[0],
            "SHELL": "/bin/sh", "XDG_STATE_HOME": state.state_home}


def run_example(run_binary, state, tmp_path, how):
    """Runs it with kr-signin and a my-bot that keeps what it is handed on
    PATH (for the crontab line: in /usr/local/bin, with cron's environment;
    the runner gives no terminal and standard input /dev/null, as cron
    does); returns the result and what was handed on (None: nothing)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    if not (bin_dir / "kr-signin").exists():
        (bin_dir / "kr-signin").symlink_to(program_path().resolve())
    handed = tmp_path / "handed"
    handed.unlink(missing_ok=True)
    bot = bin_dir / "my-bot"
    bot.write_text(f'#!/bin/sh\nexec cat > "{handed}"\n')
    bot.chmod(0o755)
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    (runtime / "login").unlink(missing_ok=True)
    if how == "service":
        command = service_command()
        env = state.env({"PATH": f"{bin_dir}:/usr/bin:/bin", "RUNTIME_DIRECTORY": runtime})
    else:
        command = ["/usr/bin/unshare", *mount_namespace(bin_dir), "--", "/bin/sh", "-c", AS_CRON,
                   bin_dir, crontab_command()[2]]
        env = cron_environment(state)
    result = check_no_token(run_binary(env, program=command[0], args=command[1:]))
    out = runtime / "login" if how == "service" else handed
    return result, out.read_bytes() if out.exists() else None


@pytest.mark.parametrize("how", ["service", "crontab"])
def test_a_renewal_hands_the_login_answer_on(standins, run_binary, protocol, state, tmp_path,
                                              how):
    remember(run_binary, state).check_exit(0)
    result, handed = run_example(run_binary, state, tmp_path, how)
    result.check_exit(0).check_stdout(b"")
    result.check(handed == LOGIN_BODY + b"\n", f"handed on {handed!r}")
    result.check(not result.requests_to(DEVICE_CODE), "a renewal, with no code")


# What the job says when a person must sign in: the journal's "crit" line, or
# what cron mails.
NEEDS_PERSON = {"service": (3, b"<2>"), "crontab": (0, b"")}


@pytest.mark.parametrize("how", ["service", "crontab"])
def test_a_person_is_told_when_one_must_sign_in(standins, run_binary, protocol, state, tmp_path,
                                                how):
    result, handed = run_example(run_binary, state, tmp_path, how)
    code, prefix = NEEDS_PERSON[how]
    result.check_exit(code).check_stdout(prefix + state.needs_person("none"))
    result.check(handed is None, f"handed on {handed!r}")
    result.check(not result.requests, "no exchange")


@pytest.mark.parametrize("how", ["service", "crontab"])
def test_an_outage_hands_nothing_on_and_is_no_alert(standins, run_binary, protocol, state,
                                                    tmp_path, how):
    remember(run_binary, state).check_exit(0)
    standins.script(TOKEN, Answer(status=503))
    result, handed = run_example(run_binary, state, tmp_path, how)
    result.check(handed is None, f"handed on {handed!r}")
    if how == "service":
        result.check_exit(1).check_stdout(no_token_line("503 Service Unavailable")
                                          + state.line("kept"))
    else:
        result.check_exit(0).check_stdout(b"")  # the next hour tries again
    standins.script(TOKEN)
    result, handed = run_example(run_binary, state, tmp_path, how)
    result.check(handed == LOGIN_BODY + b"\n", "the next run hands it on")


def test_every_line_of_a_run_that_needs_a_person_goes_at_crit(standins, run_binary, protocol,
                                                              state, tmp_path):
    # The run first waits for another run's lock, so its first line is that
    # wait; the line a person must act on comes after it and must be crit too.
    remember(run_binary, state).check_exit(0)
    standins.script(TOKEN, refresh_refusal("invalid_grant", EXPIRED))
    held = open(state.lock, "rb")
    fcntl.flock(held, fcntl.LOCK_EX)
    # A sleep, not only the timer: under faketime a timed wait never ends.
    threading.Thread(target=lambda: (time.sleep(1.5), held.close()), daemon=True).start()
    result, handed = run_example(run_binary, state, tmp_path, "service")
    lines = [state.line("waiting"), state.needs_person("discarded", EXPIRED_REASON)]
    result.check_exit(3).check_stdout(b"".join(b"<2>" + line for line in lines))
    result.check(handed is None, f"handed on {handed!r}")
