"""The stand-in proxy at a link-local address, for a client that must keep the
address's zone id to reach it.

A fresh network namespace (the run's `unshare --net`) gets loopback up with
fe80::1 on it; there a relay listens on [fe80::1%lo]:PORT and carries each
connection through a Unix socket (a file, so it crosses namespaces) to a relay
outside, which carries it on to the stand-in proxy on 127.0.0.1. Nothing
leaves loopback.

    with LinkLocalProxy(standins) as proxy:
        run_binary({"HTTPS_PROXY": proxy.url, **proxy.env}, program=proxy.program,
                   unshare_net=True)

Run as a script, this file is the relay inside the namespace.
"""

import os
import shutil
import socket
import sys
import tempfile
import threading
import time
from pathlib import Path

from standins import program_path

ADDRESS = "fe80::1"
PORT = 3128

# Inside the namespace: loopback up, the link-local address on it, the relay
# listening, then the program under test in the relay's place.
WRAPPER = """#!/bin/sh
set -e
ip link set lo up
ip addr add {address}/64 dev lo nodad
{python} {relay} "$KR_RELAY_SOCKET" </dev/null >/dev/null 2>&1 &
while ! [ -e "$KR_RELAY_SOCKET.ready" ]; do sleep 0.01; done
exec env -u KR_RELAY_SOCKET -u KR_RELAY_PROGRAM "$KR_RELAY_PROGRAM"
"""


def _pipe(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def _relay(accepted, connect):
    """Carry accepted's bytes to a new connection from connect(), both ways."""
    try:
        onward = connect()
    except OSError:
        accepted.close()
        return
    for source, sink in ((accepted, onward), (onward, accepted)):
        threading.Thread(target=_pipe, args=(source, sink), daemon=True).start()


def _serve(listener, connect):
    while True:
        try:
            accepted, _ = listener.accept()
        except OSError:
            return
        _relay(accepted, connect)


class RelayDirectory:
    """A directory of the test's own under /tmp (a short path: a Unix socket's
    name is limited to 108 bytes) with a Unix socket whose connections are
    relayed to the stand-ins' proxy on loopback."""

    def __init__(self, prefix, proxy_port):
        self.directory = Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
        self.socket_path = self.directory / "proxy"
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(str(self.socket_path))
        self.listener.listen(16)
        threading.Thread(target=_serve, daemon=True, args=(
            self.listener, lambda: socket.create_connection(("127.0.0.1", proxy_port)))).start()

    def close(self):
        self.listener.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class LinkLocalProxy:
    url = f"http://[{ADDRESS}%25lo]:{PORT}"

    def __init__(self, standins):
        self.standins = standins

    def __enter__(self):
        self.relay = RelayDirectory("kr-ll-", self.standins.proxy_port)
        self.directory, socket_path = self.relay.directory, self.relay.socket_path
        self.program = self.directory / "in-namespace"
        self.program.write_text(WRAPPER.format(address=ADDRESS, python=sys.executable,
                                               relay=Path(__file__).resolve()))
        self.program.chmod(0o700)
        self.env = {"KR_RELAY_SOCKET": str(socket_path),
                    "KR_RELAY_PROGRAM": str(program_path().resolve())}
        return self

    def __exit__(self, *exc):
        self.relay.close()


def _exit_with_parent():
    # The parent is the program under test once the shell has become it.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.05)
    os._exit(0)


def main(socket_path, address=None):
    """Relays from [fe80::1%lo]:PORT, or from address (host:port, IPv4)."""
    threading.Thread(target=_exit_with_parent, daemon=True).start()
    if address:
        host, port = address.rsplit(":", 1)
        listener = socket.socket(socket.AF_INET)
        listener.bind((host, int(port)))
    else:
        listener = socket.socket(socket.AF_INET6)
        listener.bind((ADDRESS, PORT, 0, socket.if_nametoindex("lo")))
    listener.listen(16)
    Path(socket_path + ".ready").touch()

    def onward():
        sock = socket.socket(socket.AF_UNIX)
        sock.connect(socket_path)
        return sock
    _serve(listener, onward)


if __name__ == "__main__":
    main(*sys.argv[1:3])
