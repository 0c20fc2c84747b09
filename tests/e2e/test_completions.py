"""The bash and zsh completions offer the argument lists the tool takes, word by word.

They are the files of the build tree (`completions/` beside the program) or, with
KR_COMPLETIONS set, of another directory holding `kr-signin` (bash) and `_kr-signin`
(zsh): the package check points it at the packaged ones.
"""
import os
import subprocess
from pathlib import Path

import pytest

from standins import program_path

ALL_FIRST = "--forget --help --json --remember --version"

# (command line up to the cursor, the completions offered, sorted)
CASES = [
    ("kr-signin --", ALL_FIRST),
    ("kr-signin ", ALL_FIRST),
    ("kr-signin --j", "--json"),
    ("kr-signin --re", "--remember"),
    ("kr-signin --json --", "--remember"),
    ("kr-signin --remember ", "--json"),
    ("kr-signin --help --", ""),
    ("kr-signin --forget --", ""),
    ("kr-signin --json --remember --", ""),
    ("kr-signin -x", ""),
]

BASH_OFFERS = r'''
source "$1"; read -ra COMP_WORDS <<<"$2"; [[ $2 == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$2; COMP_POINT=${#2}
_kr_signin kr-signin; printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "
'''

# compadd works only inside zsh's completion widgets: a stand-in prints what it is
# given that matches the word typed so far, as compadd offers it.
ZSH_OFFERS = r'''
compadd() { [[ $1 == -- ]] && shift; print -rl -- ${(M)@:#${(b)PREFIX}*} }
words=(${=2}); [[ $2 == *" " ]] && words+=("")
CURRENT=$#words; PREFIX=$words[CURRENT]
_kr-signin | LC_ALL=C sort | paste -sd " "
'''


def completions():
    if os.environ.get("KR_COMPLETIONS"):
        return Path(os.environ["KR_COMPLETIONS"])
    return program_path().parent / "completions"


def shell(argv, tmp_path):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "XDG_STATE_HOME": str(tmp_path / "state")}
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0 and done.stderr == "", f"{argv[:2]}: exit {done.returncode}\n{done.stderr}"
    return done.stdout.rstrip("\n")


@pytest.mark.parametrize("line,expected", CASES)
def test_bash_offers_the_lists(tmp_path, line, expected):
    got = shell(["bash", "--norc", "--noprofile", "-c", BASH_OFFERS, "bash",
                 completions() / "kr-signin", line], tmp_path)
    assert got == expected, f"bash completion of {line!r}"


@pytest.mark.parametrize("line,expected", CASES)
def test_zsh_offers_the_lists(tmp_path, line, expected):
    got = shell(["zsh", "-f", "-c", 'source "$1"\n' + ZSH_OFFERS, "zsh",
                 completions() / "_kr-signin", line], tmp_path)
    assert got == expected, f"zsh completion of {line!r}"


def test_completions_are_registered_for_kr_signin(tmp_path):
    bash = shell(["bash", "--norc", "--noprofile", "-c", 'source "$1"; complete -p kr-signin', "bash",
                  completions() / "kr-signin"], tmp_path)
    assert bash.endswith("-F _kr_signin kr-signin"), bash
    # Installed, the zsh one is found through fpath by its #compdef line and autoloaded.
    fpath = 'fpath=("$1" $fpath)\n'
    found = shell(["zsh", "-f", "-c", fpath + "autoload -U compinit; compinit -u -D; print -r -- $_comps[kr-signin]",
                   "zsh", completions()], tmp_path)
    assert found == "_kr-signin"
    autoloaded = shell(["zsh", "-f", "-c", fpath + "autoload -U _kr-signin\n" + ZSH_OFFERS, "zsh",
                        completions(), "kr-signin --"], tmp_path)
    assert autoloaded == ALL_FIRST
