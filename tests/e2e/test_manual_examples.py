"""The manual page's example scripts, run as written against the stand-ins.

Each hands the login body to `launch-game` only when the sign-in completed;
here that is a stub that keeps what it was given.
"""

import re

import pytest

from standins import LOGIN, LOGIN_BODY, Answer
from standins.runner import REPO, program_path

MANUAL = REPO / "docs" / "kr-signin.1.scd"


def examples():
    """The literal blocks of the EXAMPLES section, with scdoc's escapes undone."""
    section = re.split(r"^# ([A-Z ]+)$", MANUAL.read_text(), flags=re.M)
    section = section[section.index("EXAMPLES") + 1]
    blocks = re.findall(r"^```\n(.*?)^```$", section, re.S | re.M)
    return [b.replace("\\\\", "\\") for b in blocks]


EXAMPLES = dict(zip(["plain", "json"], examples()))


def run_example(run_binary, tmp_path, name):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "kr-signin").symlink_to(program_path().resolve())
    handed = tmp_path / "handed"
    launcher = bin_dir / "launch-game"
    launcher.write_text(f'#!/bin/sh\nexec cat > "{handed}"\n')
    launcher.chmod(0o755)
    script = tmp_path / "example.sh"
    script.write_text(EXAMPLES[name])
    result = run_binary({"PATH": f"{bin_dir}:/usr/bin:/bin"}, program="/bin/bash",
                        args=[str(script)])
    return result, handed.read_bytes() if handed.exists() else None


@pytest.mark.parametrize("name", ["plain", "json"])
def test_example_hands_the_login_body_on(standins, run_binary, protocol, tmp_path, name):
    result, handed = run_example(run_binary, tmp_path, name)
    result.check_exit(0)
    result.check(result.stdout == b"", "the script's own output goes to the terminal")
    result.check(handed is not None and handed.rstrip(b"\n") == LOGIN_BODY,
                 f"launch-game got {handed!r}")


@pytest.mark.parametrize("name", ["plain", "json"])
def test_example_hands_nothing_on_a_refused_login(standins, run_binary, protocol, tmp_path,
                                                  name):
    standins.script(LOGIN, Answer(status=403, body=b'{"error":"not you"}'))
    result, handed = run_example(run_binary, tmp_path, name)
    result.check_exit(1)
    result.check(handed is None, f"launch-game ran with {handed!r}")
    result.check(b"403" in result.stderr, "the person sees why")


@pytest.mark.parametrize("name", ["plain", "json"])
def test_example_hands_nothing_on_a_cut_login(standins, run_binary, protocol, tmp_path, name):
    # A 200 whose body broke off: the part that came is no credential to use.
    standins.script(LOGIN, Answer(body=LOGIN_BODY, gzip="corrupt", gzip_split=30))
    result, handed = run_example(run_binary, tmp_path, name)
    result.check_exit(1)
    result.check(handed is None, f"launch-game ran with {handed!r}")
    result.check(b"the answer arrived incomplete" in result.stderr, "the person sees why")
