"""`make demo`'s driver: what the person at the terminal sees."""

import os
import re
import subprocess
import threading
import time
from pathlib import Path

from standins import MESSAGE, passed_on, program_kind, program_path
from standins.expected import AUTHENTICATED, HAPPY, RENEWED, SAVED_AT, session_text

DEMO = Path(__file__).resolve().parent / "demo.py"


def run_demo(*args):
    """Run the demo; returns (exit status, [(arrival, stdout bytes)], stderr)."""
    proc = subprocess.Popen(["/usr/bin/python3", str(DEMO), *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **passed_on()})
    chunks = []

    def read():
        while data := os.read(proc.stdout.fileno(), 65536):
            chunks.append((time.monotonic(), data))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    stderr = proc.stderr.read()
    code = proc.wait(60)
    reader.join(5)
    return code, chunks, stderr


def arrival(chunks, fragment):
    data = b""
    for t, chunk in chunks:
        data += chunk
        if fragment in data:
            return t
    return None


def test_demo_shows_a_real_run_live(protocol):
    code, chunks, stderr = run_demo("--protocol", protocol, str(program_path()))
    stdout = b"".join(c for _, c in chunks)
    assert code == 0, (stdout, stderr)
    assert stdout == HAPPY
    [note] = stderr.splitlines()
    assert note.startswith(b"demo: simulated: ")
    # Three polls 2 s apart: the instruction text is on the screen long before.
    shown, signed_in = arrival(chunks, MESSAGE.encode()), arrival(chunks, AUTHENTICATED)
    assert signed_in - shown > 4.0


def test_demo_remember_signs_in_twice_the_second_time_with_no_code(protocol):
    code, chunks, stderr = run_demo("--protocol", protocol, "--remember", str(program_path()))
    stdout = b"".join(c for _, c in chunks)
    assert code == 0, (stdout, stderr)
    assert stdout == HAPPY + RENEWED
    notes = stderr.splitlines()
    assert len(notes) == 2 and notes[1].startswith(b"demo: the same again")
    # The second run waits for no poll (RENEWED shows it asked for no code). Under
    # qemu, or the sanitizers, on a loaded machine the handshakes alone can take
    # seconds: there the time says nothing of the program.
    second = arrival(chunks, HAPPY + AUTHENTICATED) - arrival(chunks, HAPPY)
    assert second < 1.5 or program_kind() != "native", second


def test_demo_renew_shows_an_unattended_job_ending_with_exit_3(protocol):
    code, chunks, stderr = run_demo("--protocol", protocol, "--renew", str(program_path()))
    stdout = b"".join(c for _, c in chunks)
    assert code == 3, (stdout, stderr)
    path = re.match(rb"Session: no session in (\S+);", stdout).group(1).decode()
    sign_in = "kr-signin --remember"
    none = session_text("none", path, sign_in=sign_in)
    head = none + none + HAPPY + RENEWED
    assert stdout.startswith(head), stdout
    stored, ended = stdout[len(head):].splitlines(keepends=True)
    saved_at = stored.decode().rsplit(" ", 1)[1].strip()
    assert SAVED_AT.fullmatch(saved_at) and stored == session_text("stored", path,
                                                                   saved_at=saved_at)
    reason = ("invalid_grant: AADSTS70008: The provided authorization code or refresh token has "
              "expired due to inactivity. (trace id 0f6a2b1c-demo)")
    assert ended == session_text("discarded", path, reason, sign_in=sign_in)
    notes = stderr.decode().splitlines()
    assert [n for n in notes if n.startswith("demo: exit status")] == [
        f"demo: exit status {c}" for c in (3, 3, 0, 0, 0, 3)]


def test_demo_exit_status_is_the_programs(tmp_path):
    program = tmp_path / "program"
    program.write_text("#!/bin/sh\necho out\nexit 3\n")
    program.chmod(0o755)
    code, chunks, stderr = run_demo(str(program))
    assert code == 3 and b"".join(c for _, c in chunks) == b"out\n", stderr
    code, _, stderr = run_demo(str(tmp_path / "missing"))
    assert code == 127 and b"no such program" in stderr
