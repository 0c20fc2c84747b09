"""HTTP/1.1 server side, by hand, so answers can be as odd as a test wants."""

import time

from .answers import as_bytes, reason_phrase
from .records import host_without_port


class _Reader:
    """Buffered reading of the decrypted stream; keeps what a pipelined client sent ahead."""

    def __init__(self, wire):
        self.wire = wire
        self.buf = b""

    def _more(self):
        data = self.wire.recv()
        self.buf += data
        return bool(data)

    def until(self, marker):
        while marker not in self.buf:
            if not self._more():
                return None
        part, self.buf = self.buf.split(marker, 1)
        return part

    def exactly(self, n):
        while len(self.buf) < n:
            if not self._more():
                return None
        part, self.buf = self.buf[:n], self.buf[n:]
        return part

    def chunked(self):
        body = b""
        while True:
            size_line = self.until(b"\r\n")
            if size_line is None:
                return None
            size = int(size_line.split(b";", 1)[0].strip() or b"0", 16)
            if size == 0:
                while True:  # trailers, up to the blank line
                    line = self.until(b"\r\n")
                    if line is None or line == b"":
                        return body
            chunk = self.exactly(size)
            if chunk is None or self.exactly(2) is None:
                return None
            body += chunk


def parse_head(head):
    lines = head.split(b"\r\n")
    request_line = lines[0].decode("latin-1")
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(b":")
        headers.append((name.decode("latin-1"), value.strip(b" \t").decode("latin-1")))
    return request_line, headers


def _first(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def serve(wire, site):
    """Answer requests on one connection until either side closes it."""
    reader = _Reader(wire)
    while True:
        head = reader.until(b"\r\n\r\n")
        if head is None:
            return
        arrived = time.monotonic()
        request_line, headers = parse_head(head)
        parts = request_line.split(" ")
        method = parts[0]
        target = parts[1] if len(parts) > 1 else ""
        expect = (_first(headers, "expect") or "").lower()
        if expect == "100-continue" and site.expect_continue:
            wire.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        if "chunked" in (_first(headers, "transfer-encoding") or "").lower():
            body = reader.chunked()
        else:
            body = reader.exactly(int(_first(headers, "content-length") or 0))
        if body is None:
            return
        host = host_without_port(_first(headers, "host") or wire.record.host)
        _, answer = site.take(
            wire, protocol="http/1.1", method=method, path=target, host=host,
            headers=headers, body=body, arrived=arrived, request_line=request_line)
        wants_close = (_first(headers, "connection") or "").lower() == "close"
        if not _answer(wire, answer) or wants_close:
            if not wire.closing:
                wire.close("close")
            wire.drain()
            return


def _answer(wire, answer):
    """Send one answer; False when the connection is done with."""
    if answer.delay and not wire.pause(answer.delay):
        return False
    if answer.fault in ("corrupt_record", "stall"):
        if answer.fault == "corrupt_record":
            wire.corrupt_record()
        wire.hold()
        return False
    if answer.fault:
        wire.close("reset" if answer.fault == "rst_stream" else answer.fault)
        return False
    for status in answer.interim:
        wire.send(f"HTTP/1.1 {status} {reason_phrase(status)}\r\n\r\n".encode())
    if answer.raw is not None:
        # Its framing is the test's business: close unless told not to.
        return _end(wire, answer.raw, _closing(answer, default="close"))

    body = answer.encoded_body()
    headers = answer.content_headers("http/1.1", body)
    chunked = answer.framing == "chunked" and not answer.has_header("content-length")
    if chunked:
        body = _chunk(body, answer.chunk_size)
    head = answer.status_line_bytes() + b"\r\n"
    head += b"".join(as_bytes(n) + b": " + as_bytes(v) + b"\r\n" for n, v in headers) + b"\r\n"

    if answer.cut_after is not None:
        body = body[:answer.cut_after]
        how = "reset" if answer.cut == "rst_stream" else answer.cut
    else:
        how = _closing(answer, default="close" if answer.framing == "close" else None)
    if answer.trickle:
        wire.send(head)
        if not _trickle(wire, body, answer.trickle):
            return False
        return _end(wire, b"", how)
    # One write: no Nagle-sized gaps between head and body.
    return _end(wire, head + body, how)


def _closing(answer, default):
    """How the connection ends after this answer; None: it stays open."""
    how = answer.close_after
    if how is None:
        return default
    if how is True:
        return "close"
    return how or None


def _end(wire, data, how):
    """Send the rest of an answer and end the connection `how`, if at all;
    False when the connection is done with."""
    if how:
        wire.close(how, after_data=True, data=data)
        return False
    if data:
        wire.send(data)
    return True


def _trickle(wire, data, rate):
    """Send `data` at about `rate` bytes per second, in pieces of a 20th of a second."""
    piece = max(1, int(rate / 20))
    started = time.monotonic()
    sent = 0
    while sent < len(data):
        wire.send(data[sent:sent + piece])
        sent += piece
        due = started + sent / rate
        if sent < len(data) and not wire.pause(max(0.0, due - time.monotonic())):
            return False
    return True


def _chunk(body, size):
    size = size or len(body) or 1
    out = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                   for i in range(0, len(body), size))
    return out + b"0\r\n\r\n"

