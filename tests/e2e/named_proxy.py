"""The stand-in proxy under a name, proxy.test, for one run: the run goes in
network and mount namespaces of its own (root only), where /etc/hosts names
proxy.test for loopback and a relay there carries each connection through a
Unix socket to the proxy on the machine's 127.0.0.1 (as link_local.py does).
The name is looked up the way every name is, by the threaded resolver, and
nothing leaves loopback.

    with NamedProxy(standins, nofile=8) as proxy:
        run_binary({"HTTPS_PROXY": proxy.url, **proxy.env}, program=proxy.program,
                   args=proxy.args)

nofile: the RLIMIT_NOFILE the program alone runs under (the relay keeps its own).
"""

import os
import sys
from pathlib import Path

import pytest

import link_local
from standins import program_path

NAME = "proxy.test"
PORT = 3128

WRAPPER = """#!/bin/sh
set -e
ip link set lo up
mount --bind "$KR_HOSTS" /etc/hosts
{python} {relay} "$KR_RELAY_SOCKET" 127.0.0.1:{port} </dev/null >/dev/null 2>&1 &
while ! [ -e "$KR_RELAY_SOCKET.ready" ]; do sleep 0.01; done
{limit}
exec env -u KR_RELAY_SOCKET -u KR_HOSTS "$@"
"""


class NamedProxy:
    url = f"http://{NAME}:{PORT}"

    def __init__(self, standins, nofile=None):
        if os.geteuid() != 0:
            pytest.skip(f"a mount namespace whose /etc/hosts names {NAME} needs root")
        self.standins = standins
        self.nofile = nofile

    def __enter__(self):
        self.relay = link_local.RelayDirectory("kr-np-", self.standins.proxy_port)
        self.directory, socket_path = self.relay.directory, self.relay.socket_path
        hosts = self.directory / "hosts"
        hosts.write_text(f"127.0.0.1 localhost\n127.0.0.1 {NAME}\n")
        wrapper = self.directory / "in-namespace"
        limit = f"ulimit -n {self.nofile}" if self.nofile else ""
        wrapper.write_text(WRAPPER.format(python=sys.executable, port=PORT, limit=limit,
                                          relay=Path(link_local.__file__).resolve()))
        wrapper.chmod(0o700)
        self.program = "/usr/bin/unshare"
        self.args = ["--net", "--mount", "--", str(wrapper), str(program_path().resolve())]
        self.env = {"KR_RELAY_SOCKET": str(socket_path), "KR_HOSTS": str(hosts)}
        return self

    def __exit__(self, *exc):
        self.relay.close()
