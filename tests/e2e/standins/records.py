"""What the stand-ins saw: connections, TLS handshakes and requests.

Times are time.monotonic() seconds, the same clock the runner uses, so a test
can relate a request's arrival to the start of a run or to a line it printed.
"""

import json
import threading
import urllib.parse
from dataclasses import dataclass, field


@dataclass
class Connection:
    id: int
    via: str                 # "proxy" or "direct"
    opened: float
    host: str = ""           # CONNECT host, else the SNI name
    port: int = 0            # CONNECT port (0 when direct)
    connect_line: str = ""   # the CONNECT request line, as received
    connect_headers: list = field(default_factory=list)
    closed: float = None
    closed_by: str = ""      # "client", "server" or "stand-ins stopped"
    bytes_in: int = 0        # everything read from the socket (CONNECT, TLS records)
    bytes_out: int = 0       # everything written to it
    tls: bool = False        # a handshake completed on it
    alpn: str = None
    protocol: str = None     # "h2" or "http/1.1" once TLS is up
    error: str = ""          # a stand-in failure while serving it (a bug of ours)
    discarded: list = field(default_factory=list)  # (method, path) sent after we closed
    client_goaway: str = None  # HTTP/2: the error code of the client's GOAWAY, e.g. "PROTOCOL_ERROR"
    bytes_in_at_close: int = None  # bytes_in when the server began closing it

    def describe(self, t0):
        closed = "open" if self.closed is None else f"closed +{self.closed - t0:.3f}s by {self.closed_by}"
        where = f"{self.host}:{self.port}" if self.port else self.host or "?"
        tls = f"TLS alpn={self.alpn}" if self.tls else "no TLS"
        text = (f"conn {self.id} {self.via} {where} opened +{self.opened - t0:.3f}s, {closed}, "
                f"{tls}, in {self.bytes_in} B, out {self.bytes_out} B")
        if self.client_goaway:
            text += f"\n  client GOAWAY: {self.client_goaway}"
        if self.discarded:
            text += f"\n  ignored after closing: {self.discarded}"
        if self.bytes_in_at_close is not None and self.bytes_in > self.bytes_in_at_close:
            text += f"\n  {self.bytes_in - self.bytes_in_at_close} B came in after the server began closing it"
        if self.error:
            text += f"\n  STAND-IN ERROR: {self.error}"
        return text


@dataclass
class Handshake:
    connection: int
    time: float
    sni: str = None
    host: str = ""           # the host whose certificate was presented
    cert: str = "good"
    alpn: str = None
    resumed: bool = False
    ok: bool = False
    error: str = ""          # why it did not complete (a client alert, EOF, a stall)

    def describe(self, t0):
        state = "ok" if self.ok else f"failed: {self.error}"
        extra = " resumed" if self.resumed else ""
        return (f"  tls +{self.time - t0:.3f}s sni={self.sni} cert={self.cert} "
                f"alpn={self.alpn}{extra}: {state}")


@dataclass
class Request:
    id: int
    connection: int
    protocol: str            # "h2" or "http/1.1"
    method: str
    path: str                # the request target as sent, query included
    host: str                # Host / :authority without a port
    headers: list            # [(name, value)] in wire order, names as received
    body: bytes
    time: float              # arrival of the request head
    ended: float             # arrival of the end of the body
    stream: int = None       # HTTP/2 stream id
    pseudo: list = field(default_factory=list)  # HTTP/2 pseudo-headers in wire order
    request_line: str = ""   # HTTP/1.1 request line
    status: int = None       # status of the answer given
    answer: object = None    # the Answer given

    def header(self, name):
        """The first value of header `name` (any case), or None."""
        values = self.header_values(name)
        return values[0] if values else None

    def header_values(self, name):
        lowered = name.lower()
        return [v for n, v in self.headers if n.lower() == lowered]

    @property
    def header_names(self):
        return [n for n, _ in self.headers]

    @property
    def route(self):
        return (self.host, self.path.split("?", 1)[0])

    def json(self):
        return json.loads(self.body)

    def form(self):
        """The form body as a list of (key, value) pairs, in order."""
        return urllib.parse.parse_qsl(self.body.decode("latin-1"), keep_blank_values=True,
                                      strict_parsing=bool(self.body))

    def describe(self, t0):
        lines = [f"  req {self.id} +{self.time - t0:.3f}s conn {self.connection} {self.protocol} "
                 f"{self.method} https://{self.host}{self.path} -> {self.status}"]
        for n, v in self.pseudo + self.headers:
            lines.append(f"      {n}: {v}")
        body = self.body if len(self.body) <= 400 else self.body[:400] + b"..."
        lines.append(f"      body ({len(self.body)} B): {body!r}")
        return "\n".join(lines)


def host_without_port(authority):
    if authority.startswith("["):
        return authority.split("]", 1)[0] + "]"
    return authority.rsplit(":", 1)[0] if authority.count(":") == 1 else authority


class Records:
    """Everything recorded since the last reset. Appends come from server threads."""

    def __init__(self, t0):
        self.t0 = t0
        self.connections = []
        self.handshakes = []
        self.requests = []
        self._lock = threading.Lock()
        self._ids = {"connection": 0, "request": 0}

    def next_id(self, kind):
        with self._lock:
            self._ids[kind] += 1
            return self._ids[kind]

    def add(self, item):
        target = {Connection: self.connections, Handshake: self.handshakes,
                  Request: self.requests}[type(item)]
        with self._lock:
            target.append(item)

    def connection(self, conn_id):
        for c in self.connections:
            if c.id == conn_id:
                return c
        return None

    def describe(self, t0=None, since=None):
        """A readable dump; `since` = (connections, handshakes, requests) counts to skip."""
        t0 = self.t0 if t0 is None else t0
        skip_c, skip_h, skip_r = since or (0, 0, 0)
        with self._lock:
            conns = self.connections[skip_c:]
            shakes = self.handshakes[skip_h:]
            reqs = self.requests[skip_r:]
        lines = []
        for c in conns:
            lines.append(c.describe(t0))
            lines += [h.describe(t0) for h in shakes if h.connection == c.id]
            lines += [r.describe(t0) for r in reqs if r.connection == c.id]
        return "\n".join(lines) if lines else "(no connection reached the stand-ins)"

    def marks(self):
        with self._lock:
            return (len(self.connections), len(self.handshakes), len(self.requests))
