"""Reading what `kr-signin --json` prints: one JSON object a line, parsed with
Python's json and checked for shape, and turned back into the default mode's
lines, so a test can hold one mode against the other."""

import codecs
import json

from standins.expected import (
    AUTHENTICATED, STAGE_PREFIX, WARNING, login_line, message_line, session_text,
)

# The prefix of an error event's line in the default mode, by its stage.
PREFIX = {stage: prefix + ": " for stage, prefix in STAGE_PREFIX.items()}

# Members of each event, in order; the error event's last four are optional.
MEMBERS = {
    "code": ["event", "verification_uri", "user_code", "expires_in", "interval", "message"],
    # kept: a renewal's tokens taken from its xbox-tokens file, when any were.
    "authenticated": ["event", "kept"],
    "warning": ["event", "text"],
    "login": ["event", "status", "complete", "body"],
    "error": ["event", "stage", "text", "status", "xerr", "aadsts", "advice"],
    # sign_in: the command a person must run once, as the line names it.
    "session": ["event", "action", "path", "saved_at", "kept_until", "reason", "advice",
                "sign_in"],
}
# Where some members are optional, the ones always there.
REQUIRED = {"error": ["event", "stage", "text"], "session": ["event", "action"],
            "authenticated": ["event"]}
INTEGERS = {"expires_in", "interval", "status", "xerr"}
BOOLEANS = {"complete"}
LISTS = {"kept"}


def _per_byte(error):
    # The project's writer turns each byte outside valid UTF-8 into one U+FFFD.
    return "\ufffd" * (error.end - error.start), error.end


codecs.register_error("kr_per_byte", _per_byte)


def as_written(raw):
    """The text a JSON string of `raw` bytes holds after the project's writer."""
    return raw.decode("utf-8", "kr_per_byte")


def events(result):
    """stdout of a --json run as a list of objects, each checked for shape."""
    out = result.stdout
    result.check(out == b"" or out.endswith(b"\n"), "the last JSON line has no line end")
    parsed = []
    for number, line in enumerate(out.split(b"\n")[:-1], 1):
        try:
            value = json.loads(line)
        except ValueError as e:
            result.fail(f"line {number} is not JSON ({e}): {line[:200]!r}")
        result.check(isinstance(value, dict), f"line {number} is not an object")
        keys = list(value)
        kind = value.get("event")
        result.check(kind in MEMBERS and keys[:1] == ["event"], f"line {number}: {keys}")
        allowed = MEMBERS[kind]
        result.check([k for k in allowed if k in value] == keys,
                     f"line {number}: members {keys}, expected among {allowed} in that order")
        required = REQUIRED.get(kind, allowed)
        result.check(all(k in value for k in required), f"line {number}: lacks one of {required}")
        for key in keys:
            want = (int if key in INTEGERS else bool if key in BOOLEANS else
                    list if key in LISTS else str)
            result.check(type(value[key]) is want, f"line {number}: {key} is not a {want.__name__}")
        if kind == "error":
            result.check(value["stage"] in PREFIX, f"line {number}: stage {value['stage']!r}")
        if kind == "login" and not value["complete"]:
            # A cut answer is never shown as if it were whole: a line says so first.
            before = parsed[-1] if parsed else {}
            result.check(before.get("event") == "error" and before.get("stage") == "login",
                         f"line {number}: an incomplete login without an error event before it")
        parsed.append(value)
    return parsed




def as_default_mode(parsed):
    """The bytes the default mode prints for these events."""
    out = b""
    for e in parsed:
        kind = e["event"]
        if kind == "code":
            # The message is the instruction text as the default mode prints it.
            out += e["message"].encode() + b"\n"
        elif kind == "authenticated":
            out += AUTHENTICATED
        elif kind == "warning":
            out += WARNING
        elif kind == "login":
            out += login_line(e["body"].encode())
        elif kind == "session":
            out += session_text(e["action"], e.get("path", ""), e.get("reason", ""),
                                e.get("advice", ""), e.get("sign_in", ""), e.get("saved_at", ""))
        else:
            out += message_line(STAGE_PREFIX[e["stage"]], e["text"])
    return out
