"""A scripted answer: what a stand-in sends back for one request, faults included."""

import gzip as _gzip
import http
import json as _json
import zlib
from dataclasses import dataclass, field, replace

GZIP_MODES = (None, "ok", "corrupt", "truncated")
BEFORE_HEADERS_FAULTS = (None, "close", "eof", "reset", "rst_stream", "refused_stream", "goaway",
                         "goaway_own",
                         "push_promise", "zero_window_update", "corrupt_record", "stall")
# HTTP/2 error codes a "rst_stream" may carry (RFC 9113, 7).
RST_CODES = ("NO_ERROR", "PROTOCOL_ERROR", "INTERNAL_ERROR", "CANCEL", "HTTP_1_1_REQUIRED")
SAME_RECORD = (None, "ping", "settings")
CUT_MODES = ("reset", "close", "eof", "rst_stream")
FRAMINGS = ("length", "chunked", "close")


def reason_phrase(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


@dataclass
class Answer:
    """One answer. Every knob defaults to a plain, well-formed answer.

    Wire knobs: status, reason (HTTP/1.1 phrase), status_line (the whole raw
    HTTP/1.1 status line, e.g. "HTTP/1.1   400 Nope"), headers (list of pairs,
    order and case kept), body, gzip ("ok", "corrupt", "truncated"; the last two
    inflate to the first `gzip_split` body bytes, default half, then break),
    framing ("length", "chunked" or "close"-delimited; HTTP/1.1), interim (1xx
    statuses sent first), raw (HTTP/1.1: these bytes are the whole answer).

    Timing and faults: delay (seconds before the head, or before the fault),
    trickle (body bytes per second), fault (instead of the head: "close" =
    TLS close_notify + FIN, "eof" = bare FIN, "reset" = TCP RST, "rst_stream"
    = HTTP/2 stream reset, a TCP RST on HTTP/1.1, "refused_stream" = HTTP/2
    RST_STREAM REFUSED_STREAM, a request turned away unprocessed; HTTP/1.1
    closes as "close"),
    cut_after (body bytes sent, then `cut` the same ways), close_after (after a
    complete answer, close the connection: True/"close", "eof" or "reset";
    HTTP/2 sends GOAWAY first unless "eof"/"reset"; None keeps it open except
    after a raw or close-delimited answer, False keeps it open always).
    fault "goaway" is a server that had begun closing the connection when the
    request came: HTTP/2 sends a GOAWAY naming only earlier streams, so the
    request was not processed, then closes; HTTP/1.1 closes as "close".
    fault "goaway_own": a GOAWAY whose last stream is the request's own (it
    may have been processed), then a close; HTTP/1.1 closes as "close".
    faults "push_promise" and "zero_window_update" are a server that got the
    request and then broke HTTP/2: a PUSH_PROMISE although the client disabled
    push, or a connection-level WINDOW_UPDATE with increment 0, both connection
    errors for the client (RFC 9113 8.4, 6.9); the connection stays open for
    the client to end. HTTP/1.1 closes as "close".
    rst_code names the error code of a "rst_stream" fault or cut (HTTP/2;
    default INTERNAL_ERROR), e.g. "HTTP_1_1_REQUIRED" or "NO_ERROR" (a reset
    instead of END_STREAM). same_record ("ping", "settings") sends that frame
    in the same TLS record as the fault's own frame (HTTP/2).
    fault "corrupt_record": once the request came, a TLS record the client
    cannot decrypt, and the connection is left open for the client to end.
    fault "stall": the whole connection goes silent, nothing on it is read or
    answered any more (HTTP/2: no stream of it), until the client leaves.
    """

    status: int = 200
    body: bytes = b""
    headers: list = field(default_factory=list)
    reason: str = None
    status_line: object = None
    gzip: str = None
    gzip_split: int = None
    framing: str = "length"
    chunk_size: int = None
    interim: list = field(default_factory=list)
    raw: bytes = None
    delay: float = 0.0
    trickle: float = None
    fault: str = None
    cut_after: int = None
    cut: str = "reset"
    close_after: object = None
    rst_code: str = "INTERNAL_ERROR"
    same_record: str = None

    def __post_init__(self):
        if isinstance(self.body, str):
            self.body = self.body.encode("utf-8")
        if isinstance(self.raw, str):
            self.raw = self.raw.encode("utf-8")
        self.headers = [tuple(h) for h in self.headers]
        if self.gzip not in GZIP_MODES:
            raise ValueError(f"gzip must be one of {GZIP_MODES}")
        if self.fault not in BEFORE_HEADERS_FAULTS:
            raise ValueError(f"fault must be one of {BEFORE_HEADERS_FAULTS}")
        if self.rst_code not in RST_CODES:
            raise ValueError(f"rst_code must be one of {RST_CODES}")
        if self.same_record not in SAME_RECORD:
            raise ValueError(f"same_record must be one of {SAME_RECORD}")
        if self.cut not in CUT_MODES:
            raise ValueError(f"cut must be one of {CUT_MODES}")
        if self.framing not in FRAMINGS:
            raise ValueError(f"framing must be one of {FRAMINGS}")
        if self.close_after not in (None, False, True, "close", "eof", "reset"):
            raise ValueError("close_after must be None, False, True, 'close', 'eof' or 'reset'")

    # Builders for the common shapes.
    @classmethod
    def json(cls, value, status=200, headers=None, **knobs):
        """A compact JSON body with Content-Type application/json (unless headers name one)."""
        headers = list(headers or [])
        if not any(n.lower() == "content-type" for n, _ in headers):
            headers.insert(0, ("Content-Type", "application/json; charset=utf-8"))
        body = _json.dumps(value, separators=(",", ":")).encode("utf-8")
        return cls(status=status, body=body, headers=headers, **knobs)

    @classmethod
    def redirect(cls, status, location, **knobs):
        headers = [("Location", location)] + list(knobs.pop("headers", []))
        return cls(status=status, headers=headers, **knobs)

    def but(self, **changes):
        """A copy with some knobs changed."""
        return replace(self, **changes)

    # What goes on the wire.
    def has_header(self, name):
        lowered = name.lower()
        return any(n.lower() == lowered for n, _ in self.headers)

    def code(self):
        """The numeric status: that of a raw status line or raw answer if there is one.

        HTTP/2 sends this code, as it has no status line.
        """
        line = self.status_line
        if line is None and self.raw is not None:
            line = self.raw.split(b"\r\n", 1)[0]
        if line is not None:
            if isinstance(line, bytes):
                line = line.decode("latin-1")
            for word in line.split()[1:2]:
                if word[:3].isdigit():
                    return int(word[:3])
        return self.status

    def status_line_bytes(self):
        if self.status_line is not None:
            line = self.status_line
            return line if isinstance(line, bytes) else line.encode("utf-8")
        reason = reason_phrase(self.status) if self.reason is None else self.reason
        return f"HTTP/1.1 {self.status} {reason}".encode("utf-8")

    def encoded_body(self):
        """The body after content coding: the bytes the head's length counts."""
        if self.gzip is None:
            return self.body
        if self.gzip == "ok":
            return _gzip.compress(self.body, mtime=0)
        split = len(self.body) // 2 if self.gzip_split is None else self.gzip_split
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: gzip wrapper
        head = packer.compress(self.body[:split]) + packer.flush(zlib.Z_FULL_FLUSH)
        if self.gzip == "truncated":
            return head
        # After a full flush the next byte starts a block: 0x07 is BFINAL with
        # the reserved block type 3, so an inflater fails right there.
        return head + b"\x07" + b"\xa5" * 16

    def content_headers(self, protocol, wire_body):
        """The answer's own headers plus the length/coding ones it did not set."""
        headers = list(self.headers)
        if self.gzip and not self.has_header("content-encoding"):
            headers.append(("Content-Encoding", "gzip"))
        framed = self.has_header("content-length") or self.has_header("transfer-encoding")
        if not framed:
            if self.framing == "length" or (protocol == "h2" and self.framing == "chunked"):
                headers.append(("Content-Length", str(len(wire_body))))
            elif self.framing == "chunked":
                headers.append(("Transfer-Encoding", "chunked"))
        return headers


def as_bytes(value):
    return value if isinstance(value, bytes) else str(value).encode("utf-8")
