#!/usr/bin/python3
"""A loopback TCP relay that delays each direction by half a round trip.

Put in front of the stand-ins' proxy, it makes every exchange pay the round
trip: the CONNECT, the TLS handshake and each request and answer. The kernel
completes the client's TCP handshake with the relay at once, so the relay
holds the client's first bytes back by one more round trip: a client that
writes as soon as it is connected then sees the timing of a far link.

Threads and time.sleep rather than asyncio: the event loop rounds its timers up
to the millisecond, which adds up to whole round trips over a sign-in.

Usage: relay.py UPSTREAM_PORT RTT_MS   (prints the port it listens on)
"""

import collections
import socket
import sys
import threading
import time

_CHUNK = 64 * 1024


class _DelayedPipe:
    """One direction: what is read at t is written at max(t + delay, not_before)."""

    def __init__(self, source, sink, delay, not_before=0.0):
        self.source = source
        self.sink = sink
        self.delay = delay
        self.not_before = not_before
        self.queue = collections.deque()
        self.ready = threading.Condition()

    def start(self):
        threading.Thread(target=self._read, daemon=True).start()
        thread = threading.Thread(target=self._write, daemon=True)
        thread.start()
        return thread

    def _read(self):
        while True:
            try:
                data = self.source.recv(_CHUNK)
            except OSError:
                data = b""
            due = max(time.monotonic() + self.delay, self.not_before)
            with self.ready:
                self.queue.append((due, data))
                self.ready.notify()
            if not data:
                return

    def _write(self):
        while True:
            with self.ready:
                while not self.queue:
                    self.ready.wait()
                due, data = self.queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not data:
                    self.sink.shutdown(socket.SHUT_WR)
                    return
                self.sink.sendall(data)
            except OSError:
                return


def _nodelay(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def _serve(client, upstream_port, rtt):
    accepted = time.monotonic()
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    _nodelay(client)
    _nodelay(server)
    up = _DelayedPipe(client, server, rtt / 2, not_before=accepted + rtt + rtt / 2)
    down = _DelayedPipe(server, client, rtt / 2)
    writers = [up.start(), down.start()]
    for thread in writers:
        thread.join()
    client.close()
    server.close()


def listen(upstream_port, rtt):
    """Bind on loopback and serve in the background; returns the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=_serve, args=(client, upstream_port, rtt), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    upstream_port, rtt_ms = int(sys.argv[1]), float(sys.argv[2])
    port = listen(upstream_port, rtt_ms / 1000)
    print(port, flush=True)
    # Runs until its parent closes our stdin or ends us.
    sys.stdin.read()


if __name__ == "__main__":
    main()
