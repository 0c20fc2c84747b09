"""StandIns: the loopback CONNECT proxy and direct TLS port that answer as the services."""

import base64
import socket
import ssl
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass, replace

from . import http1, http2
from .answers import Answer, reason_phrase
from .certs import CERT_KINDS, CertificateStore
from .records import Connection, Handshake, Records, Request
from .services import DEFAULTS, IDENTITY_HOST, TOKEN, RefreshTokens, token_service
from .wire import Wire

DEFAULT_ALPN = ("h2", "http/1.1")
ALPN_FOR_PROTOCOL = {"h2": ("h2", "http/1.1"), "http/1.1": ("http/1.1",)}


class _Default:
    def __repr__(self):
        return "DEFAULT"


# In a script: "answer as the service would by default".
DEFAULT = _Default()


class _Script:
    def __init__(self, answers, then):
        self.answers = list(answers)
        self.then = then
        self.served = 0
        self._lock = threading.Lock()

    def next(self):
        with self._lock:
            index = self.served
            self.served += 1
        if index < len(self.answers):
            return self.answers[index]
        if self.then is not None:
            return self.then
        return self.answers[-1] if self.answers else DEFAULT


@dataclass
class HostConfig:
    """Connection-level behaviour of one host name.

    cert: "good", "wrong_host", "expired", "untrusted" or "hostile_name".
    stall_handshake: accept TCP (and the CONNECT), never answer the ClientHello.
    connect: the proxy's answer to CONNECT: None = 200; an int = refuse with
        that status; "close" = close without answering; bytes = that raw head.
    alpn: protocols offered for this host, overriding StandIns.alpn.
    """

    cert: str = "good"
    stall_handshake: bool = False
    connect: object = None
    alpn: tuple = None


class StandIns:
    """Start with `with StandIns() as s:`; arrange with script()/host(); read records."""

    def __init__(self, alpn=DEFAULT_ALPN, directory=None, expect_continue=True):
        self._default_alpn = tuple(alpn)
        self._default_expect_continue = expect_continue
        self._tmp = None
        if directory is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="kr-standins-")
            directory = self._tmp.name
        self.certs = CertificateStore(directory)
        self.ca_file = str(self.certs.ca_file)
        self._lock = threading.Lock()
        self._contexts = {}
        self._live = set()
        self._listeners = []
        self.reset()
        self.proxy_port = self._listen(self._serve_proxy, "proxy")
        self.direct_port = self._listen(self._serve_direct, "direct")
        # Bound but not listening: connecting to it is refused at once.
        self._refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._refusing.bind(("127.0.0.1", 0))
        self.refusing_port = self._refusing.getsockname()[1]

    # Lifecycle.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for sock, thread in self._listeners:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
            thread.join(2)
        self._listeners = []
        self._abort_live()
        self._refusing.close()
        if self._tmp is not None:
            self._tmp.cleanup()

    def reset(self):
        """Forget scripts, host settings and records; drop open connections."""
        self._abort_live()
        with self._lock:
            self.records = Records(time.monotonic())
            self._scripts = {}
            self._hosts = {}
            # Each test starts with no refresh token issued.
            self.refresh_tokens = RefreshTokens()
            self.defaults = dict(DEFAULTS)
            self.defaults[TOKEN] = token_service(self.refresh_tokens)
            self.alpn = self._default_alpn
            self.expect_continue = self._default_expect_continue
            self.direct_host = IDENTITY_HOST  # the direct port's host when a client sends no SNI
            self.on_request = []  # callables, each given every Request as it is recorded
            self.on_hello = []  # callables, each given the Handshake as its ClientHello arrives
            # (user, password) the proxy requires in Proxy-Authorization; None: none.
            self.proxy_credentials = None

    def _abort_live(self):
        with self._lock:
            live = list(self._live)
        for wire in live:
            wire.abort()

    def wait_idle(self, timeout=2.0):
        """Wait until every connection has closed (so byte counts are final)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if not self._live:
                    return True
            time.sleep(0.005)
        return False

    # Arranging.
    def script(self, route, *answers, then=None):
        """Answers for route (host, path), in order; then `then`, else the last again.

        An answer is an Answer, DEFAULT, or a callable taking the Request and
        returning either. No answers: back to the default service.
        """
        host, path = route
        with self._lock:
            self._scripts[(host.lower(), path)] = _Script(answers, then)

    def host(self, name, **settings):
        """Connection-level behaviour of a host; see HostConfig."""
        if "cert" in settings and settings["cert"] not in CERT_KINDS:
            raise ValueError(f"cert must be one of {CERT_KINDS}")
        if settings.get("alpn") is not None:
            settings["alpn"] = tuple(settings["alpn"])
        with self._lock:
            self._hosts[name.lower()] = replace(self._host_config(name), **settings)

    def require_proxy_credentials(self, user, password):
        """The proxy answers CONNECT with 407 unless it carries these (Basic)."""
        self.proxy_credentials = (user, password)

    def proxy_url_with(self, user, password):
        quote = lambda text: urllib.parse.quote(text, safe="")
        return f"http://{quote(user)}:{quote(password)}@127.0.0.1:{self.proxy_port}"

    def use_protocol(self, protocol):
        """Offer what makes a client land on `protocol`: "h2" or "http/1.1"."""
        self.alpn = ALPN_FOR_PROTOCOL[protocol]

    # Reading.
    @property
    def proxy_url(self):
        return f"http://127.0.0.1:{self.proxy_port}"

    def env(self):
        """The environment a client needs to reach the stand-ins and trust them."""
        return {"HTTPS_PROXY": self.proxy_url, "SSL_CERT_FILE": self.ca_file}

    def requests(self, route=None):
        """Recorded requests, all or those of one (host, path) route."""
        reqs = list(self.records.requests)
        if route is not None:
            reqs = [r for r in reqs if r.route == (route[0].lower(), route[1])]
        return reqs

    @property
    def connections(self):
        return list(self.records.connections)

    @property
    def handshakes(self):
        return list(self.records.handshakes)

    def describe(self):
        return self.records.describe()

    # Serving.
    def _host_config(self, name):
        return self._hosts.get((name or "").lower(), HostConfig())

    def _listen(self, handler, via):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", 0))
        sock.listen(128)
        thread = threading.Thread(target=self._accept, args=(sock, handler, via),
                                  name=f"stand-ins {via}", daemon=True)
        thread.start()
        self._listeners.append((sock, thread))
        return sock.getsockname()[1]

    def _accept(self, listener, handler, via):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            # Without it each answer written in pieces waits ~40 ms on the
            # client's delayed ACK.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._run, args=(sock, handler, via),
                             name=f"stand-ins {via} connection", daemon=True).start()

    def _run(self, sock, handler, via):
        records = self.records
        record = Connection(id=records.next_id("connection"), via=via, opened=time.monotonic())
        records.add(record)
        wire = Wire(sock, record)
        wire.records = records
        with self._lock:
            self._live.add(wire)
        try:
            handler(wire)
        except Exception as e:  # a stand-in bug must not pass silently
            record.error = f"{type(e).__name__}: {e}"
            print(f"stand-ins: connection {record.id} failed:\n{traceback.format_exc()}",
                  file=sys.stderr)
        finally:
            wire.finish()
            with self._lock:
                self._live.discard(wire)

    def _serve_proxy(self, wire):
        head = wire.read_head()
        if head is None:
            return
        request_line, headers = http1.parse_head(head[:-4])
        wire.record.connect_line = request_line
        wire.record.connect_headers = headers
        parts = request_line.split(" ")
        if parts[0] != "CONNECT" or len(parts) < 2:
            wire.raw_send(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                          b"Connection: close\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        wire.record.host = host.strip("[]")
        wire.record.port = int(port) if port.isdigit() else 0
        config = self._host_config(wire.record.host)
        refusal = config.connect
        if refusal is None and not self._proxy_authorized(headers):
            refusal = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                       b'Proxy-Authenticate: Basic realm="stand-ins"\r\n'
                       b"Content-Length: 0\r\nConnection: close\r\n\r\n")
        if refusal == "close":
            wire.close("eof")
            wire.drain(0.5)
            return
        if isinstance(refusal, int):
            refusal = (f"HTTP/1.1 {refusal} {reason_phrase(refusal)}\r\nContent-Length: 0\r\n"
                       f"Connection: close\r\n\r\n").encode()
        if refusal is not None:
            wire.raw_send(refusal if isinstance(refusal, bytes) else refusal.encode())
            wire.close("eof")
            wire.drain(0.5)
            return
        wire.raw_send(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if config.stall_handshake:
            wire.records.add(Handshake(connection=wire.record.id, time=time.monotonic(),
                                       host=wire.record.host, error="stalled by the stand-ins"))
            wire.hold()
            return
        self._serve_tls(wire, wire.record.host)

    def _proxy_authorized(self, headers):
        if self.proxy_credentials is None:
            return True
        expected = "Basic " + base64.b64encode(":".join(self.proxy_credentials).encode()).decode()
        given = [v for n, v in headers if n.lower() == "proxy-authorization"]
        return given == [expected]

    def _serve_direct(self, wire):
        wire.record.host = self.direct_host
        self._serve_tls(wire, self.direct_host)

    def _serve_tls(self, wire, host):
        config = self._host_config(host)
        handshake = Handshake(connection=wire.record.id, time=time.monotonic(), host=host,
                              cert=config.cert)
        wire.handshake = handshake
        wire.records.add(handshake)
        error = wire.start_tls(self._context(host, config))
        if error:
            handshake.error = error
            if wire.stall:
                wire.hold()
            return
        handshake.ok = True
        handshake.alpn = wire.tls.selected_alpn_protocol()
        handshake.resumed = wire.tls.session_reused
        wire.record.tls = True
        wire.record.alpn = handshake.alpn
        if handshake.alpn == "h2":
            wire.record.protocol = "h2"
            http2.serve(wire, self)
        else:
            wire.record.protocol = "http/1.1"
            http1.serve(wire, self)

    def _context(self, host, config):
        alpn = config.alpn if config.alpn is not None else self.alpn
        key = (host.lower(), config.cert, tuple(alpn))
        with self._lock:
            context = self._contexts.get(key)
        if context is not None:
            return context
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(*self.certs.leaf_files(host.lower(), config.cert))
        if alpn:
            context.set_alpn_protocols(list(alpn))
        context.sni_callback = self._on_sni
        with self._lock:
            self._contexts.setdefault(key, context)
            return self._contexts[key]

    def _on_sni(self, tls, server_name, context):
        # Certificate (and faults) follow the name the client asked for.
        try:
            wire = tls.kr_wire
            handshake = wire.handshake
            handshake.sni = server_name
            for callback in list(self.on_hello):
                callback(handshake)
            host = server_name or handshake.host
            config = self._host_config(host)
            if wire.record.via == "direct":
                wire.record.host = host
            if config.stall_handshake:
                wire.stall = True
                return None
            handshake.host = host
            handshake.cert = config.cert
            wanted = self._context(host, config)
            if wanted is not context:
                tls.context = wanted
        except Exception:
            print(f"stand-ins: SNI callback failed:\n{traceback.format_exc()}", file=sys.stderr)
        return None

    def take(self, wire, *, protocol, method, path, host, headers, body, arrived, ended=None,
             **extra):
        """Record a request and choose its answer (called by the protocol sides)."""
        records = wire.records
        request = Request(id=records.next_id("request"), connection=wire.record.id,
                          protocol=protocol, method=method, path=path, host=host.lower(),
                          headers=headers, body=body, time=arrived,
                          ended=ended if ended is not None else time.monotonic(), **extra)
        answer = self._answer_for(request)
        request.answer = answer
        request.status = answer.code()
        records.add(request)
        for callback in list(self.on_request):
            callback(request)
        return request, answer

    def _answer_for(self, request):
        with self._lock:
            script = self._scripts.get((request.host, request.path)) or self._scripts.get(request.route)
            defaults = self.defaults
        choice = script.next() if script is not None else DEFAULT
        for _ in range(2):
            if choice is DEFAULT:
                choice = defaults.get(request.route, lambda r: Answer(status=404))
            if callable(choice) and not isinstance(choice, Answer):
                choice = choice(request)
        if not isinstance(choice, Answer):
            raise TypeError(f"a script gave {choice!r} for {request.route}, not an Answer")
        return choice
