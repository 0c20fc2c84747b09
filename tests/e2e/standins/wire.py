"""One accepted TCP connection: byte counting, then TLS through memory BIOs.

TLS runs over MemoryBIO rather than a wrapped socket so every byte on the
socket is counted (the benchmark reads them) and a handshake can be stalled
or a connection cut at any point we choose.
"""

import socket
import ssl
import struct
import threading
import time

_CHUNK = 64 * 1024


class Wire:
    def __init__(self, sock, record):
        self.sock = sock
        self.record = record
        self.lock = threading.RLock()  # TLS state and socket writes
        self.pending = b""             # read past the CONNECT head
        self.tls = None
        self.closing = False           # the server has started closing it
        self.stall = False             # set during a handshake: never finish it
        self.ended = threading.Event()  # finished, or the stand-ins stopped
        self.records = None            # the Records this connection reports to
        self.handshake = None          # its Handshake record, once TLS starts

    # Plain TCP.
    def raw_recv(self):
        if self.pending:
            data, self.pending = self.pending, b""
            return data
        try:
            data = self.sock.recv(_CHUNK)
        except OSError:
            data = b""
        self.record.bytes_in += len(data)
        return data

    def raw_send(self, data):
        self.sock.sendall(data)
        self.record.bytes_out += len(data)

    def read_head(self, limit=65536):
        """Bytes up to and including the first blank line, or None at EOF."""
        buf = b""
        while b"\r\n\r\n" not in buf:
            data = self.raw_recv()
            if not data or len(buf) > limit:
                return None
            buf += data
        head, rest = buf.split(b"\r\n\r\n", 1)
        self.pending = rest
        return head + b"\r\n\r\n"

    # TLS.
    def start_tls(self, context):
        """Run the server side of a handshake; returns None or why it failed."""
        self._in = ssl.MemoryBIO()
        self._out = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self._in, self._out, server_side=True)
        self.tls.kr_wire = self  # the SNI callback finds us through it
        while True:
            try:
                with self.lock:
                    self.tls.do_handshake()
                    self._flush()
                return None
            except ssl.SSLWantReadError:
                if self.stall:
                    self._out.read()  # the server hello never leaves
                    return "stalled by the stand-ins"
                with self.lock:
                    self._flush()
            except (ssl.SSLError, OSError) as e:
                with self.lock:
                    self._flush_quietly()  # our alert, if any
                return _ssl_reason(e)
            if not self._feed():
                return "client closed during the handshake"

    def _feed(self):
        data = self.raw_recv()
        with self.lock:
            if data:
                self._in.write(data)
            else:
                self._in.write_eof()
        return bool(data)

    def _flush(self):
        data = self._out.read()
        if data:
            self.raw_send(data)

    def _flush_quietly(self):
        try:
            self._flush()
        except OSError:
            pass

    def recv(self):
        """Decrypted bytes; b"" once the client closed (cleanly or not)."""
        at_eof = False
        while True:
            with self.lock:
                try:
                    return self.tls.read(_CHUNK)
                except ssl.SSLWantReadError:
                    if at_eof:
                        return b""
                    self._flush_quietly()  # TLS 1.3 tickets and key updates
                except ssl.SSLError:  # close_notify, EOF, or garbage
                    return b""
            at_eof = not self._feed()

    def send(self, data):
        with self.lock:
            view = memoryview(data)
            for start in range(0, len(view), _CHUNK):
                self.tls.write(view[start:start + _CHUNK])
                self._flush()

    # Ending a connection, the ways a test may ask for.
    def close(self, how="close", after_data=False, data=b""):
        """"close": close_notify + FIN; "eof": bare FIN; "reset": TCP RST.

        `data`, the last of an answer, goes out with the close_notify and the
        FIN in one TCP segment: a client that has read the answer has the end
        too, so it cannot take the connection for open and write its next
        request into it. A close written after the answer loses that race
        whenever this thread is descheduled between the two writes.

        After a FIN the reader goes on until the client closes too, so unread
        bytes do not turn our FIN into a RST. A reset `after_data` waits a
        moment first, so what was sent reaches the client before the RST does.
        """
        # HTTP/1.1 has none of these: the nearest is a clean close.
        if how in ("goaway", "refused_stream", "push_promise", "zero_window_update"):
            how = "close"
        if how == "reset" and data:
            if self.tls is not None:
                self.send(data)
            else:
                self.raw_send(data)
            data, after_data = b"", True
        if how == "reset" and after_data:
            time.sleep(0.02)
        with self.lock:
            if self.closing:
                return
            self.closing = True
            self.record.bytes_in_at_close = self.record.bytes_in
            self.record.closed_by = self.record.closed_by or "server"
            try:
                if how == "reset":
                    # The close then sends a RST, never a FIN, read or not.
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.sock.shutdown(socket.SHUT_RD)  # wakes a blocked reader; sends nothing
                    return
                last = self._sealed(data, notify=how == "close")
                if last:
                    # Held back (MSG_MORE) until the shutdown, whose FIN joins it.
                    self.sock.sendall(last, socket.MSG_MORE)
                    self.record.bytes_out += len(last)
                self.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def _sealed(self, data, notify):
        """What is left to write of `data` (all but its last 64 KiB already
        sent), encrypted when TLS is up, with our close_notify if `notify`."""
        if self.tls is None:
            return bytes(data)
        view = memoryview(data)
        while len(view) > _CHUNK:
            self.send(view[:_CHUNK])
            view = view[_CHUNK:]
        if view:
            self.tls.write(view)
        if notify:
            try:
                self.tls.unwrap()
            except ssl.SSLError:
                pass
        return self._out.read()

    def corrupt_record(self):
        """A TLS 1.3 application-data record that no key decrypts, written
        straight to the socket; the TLS state is no use after it."""
        with self.lock:
            self.raw_send(b"\x17\x03\x03\x00\x20" + bytes(range(0x20)))

    def drain(self, timeout=1.0):
        """After our FIN: read until the client closes, for at most `timeout`."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.01, deadline - time.monotonic()))
                data = self.sock.recv(_CHUNK)
                if not data:
                    return
                self.record.bytes_in += len(data)
        except OSError:
            pass

    def pause(self, seconds):
        """Sleep; False when the connection ended meanwhile."""
        # In short sleeps, not ended.wait(seconds): under faketime a timed wait
        # on a lock never ends (tests/e2e/README.md).
        deadline = time.monotonic() + seconds
        while not self.ended.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            time.sleep(min(left, 0.01))
        return False

    def hold(self):
        """Keep the connection open, discarding input, until the client leaves."""
        while self.raw_recv():
            pass

    def finish(self):
        """Release the socket; the last call on every connection."""
        if self.record.closed is None:
            self.record.closed = time.monotonic()
            self.record.closed_by = self.record.closed_by or "client"
        try:
            self.sock.close()
        except OSError:
            pass
        self.ended.set()

    def abort(self):
        """The stand-ins stop or reset: wake whoever blocks on this socket."""
        self.record.closed_by = self.record.closed_by or "stand-ins stopped"
        self.ended.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _ssl_reason(error):
    reason = getattr(error, "reason", None)
    return reason or str(error) or type(error).__name__
