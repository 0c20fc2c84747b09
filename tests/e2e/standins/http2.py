"""HTTP/2 server side over the h2 state machine.

One reader thread feeds h2; each request is answered on a thread of its own so
a delayed or trickled answer holds up only its stream. All h2 and TLS state is
touched under the wire's lock; writers wait on it for flow-control credit.
"""

import threading
import time

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

from .answers import as_bytes
from .records import host_without_port

# Not allowed in HTTP/2 (RFC 9113 8.2.2); dropped from answers rather than
# letting the h2 library refuse the whole answer.
_CONNECTION_HEADERS = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}


class _Stream:
    def __init__(self, stream_id, headers, arrived):
        self.id = stream_id
        self.headers = headers
        self.arrived = arrived
        self.body = bytearray()
        self.reset = False


def serve(wire, site):
    _Connection(wire, site).run()


class _Connection:
    def __init__(self, wire, site):
        self.wire = wire
        self.site = site
        # Inbound headers are taken as they come: the point is to record them.
        config = h2.config.H2Configuration(client_side=False, header_encoding=None,
                                           validate_inbound_headers=False,
                                           normalize_inbound_headers=False)
        self.h2 = h2.connection.H2Connection(config=config)
        self.cond = threading.Condition(wire.lock)
        self.streams = {}
        self.dead = False
        self.refusing = False   # an answer that ends the connection has begun
        self.stalled = False    # nothing more is read or answered
        self.last_accepted = 0

    def _flush(self):
        data = self.h2.data_to_send()
        if data:
            self.wire.send(data)

    def run(self):
        try:
            with self.cond:
                self.h2.initiate_connection()
                self._flush()
            while True:
                data = self.wire.recv()
                if not data:
                    return
                if self.stalled:
                    self.wire.hold()
                    return
                with self.cond:
                    try:
                        events = self.h2.receive_data(data)
                    except h2.exceptions.ProtocolError as e:
                        self.wire.record.error = f"HTTP/2 protocol error from the client: {e}"
                        self._flush()
                        return
                    for event in events:
                        self._on_event(event)
                    self._flush()
                    self.cond.notify_all()
        except OSError:
            pass
        finally:
            with self.cond:
                self.dead = True
                self.cond.notify_all()

    def _on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            if self.wire.closing or self.refusing:
                # Past our GOAWAY (or cut): a real server ignores it and the
                # client retries elsewhere, so it is no request of the service's.
                fields = dict(event.headers)
                self.wire.record.discarded.append(
                    (fields.get(b":method", b"").decode("latin-1"),
                     fields.get(b":path", b"").decode("latin-1")))
                return
            self.streams[event.stream_id] = _Stream(event.stream_id, event.headers, time.monotonic())
            self.last_accepted = event.stream_id
        elif isinstance(event, h2.events.DataReceived):
            stream = self.streams.get(event.stream_id)
            if stream is not None:
                stream.body += event.data
            if event.flow_controlled_length:
                try:
                    self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                except h2.exceptions.StreamClosedError:
                    pass
        elif isinstance(event, h2.events.StreamEnded):
            stream = self.streams.get(event.stream_id)
            if stream is not None:
                threading.Thread(target=self._answer, args=(stream, time.monotonic()),
                                 name=f"h2 stream {stream.id}", daemon=True).start()
        elif isinstance(event, h2.events.StreamReset):
            stream = self.streams.get(event.stream_id)
            if stream is not None:
                stream.reset = True
        elif isinstance(event, h2.events.ConnectionTerminated):
            code = event.error_code
            self.wire.record.client_goaway = getattr(code, "name", str(code))
            self.dead = True

    def _answer(self, stream, ended):
        pseudo, headers = [], []
        for name, value in stream.headers:
            pair = (name.decode("latin-1"), value.decode("latin-1"))
            (pseudo if pair[0].startswith(":") else headers).append(pair)
        fields = dict(pseudo)
        authority = fields.get(":authority") or next((v for n, v in headers if n == "host"), "")
        _, answer = self.site.take(
            self.wire, protocol="h2", method=fields.get(":method", ""),
            path=fields.get(":path", ""), host=host_without_port(authority or self.wire.record.host),
            headers=headers, body=bytes(stream.body), arrived=stream.arrived, ended=ended,
            stream=stream.id, pseudo=pseudo)
        try:
            self._send(stream, answer)
        except (h2.exceptions.H2Error, OSError):
            pass

    def _send(self, stream, answer):
        if answer.close_after:
            with self.cond:
                self.refusing = True
        if answer.delay and not self.wire.pause(answer.delay):
            return
        if self.stalled:
            return
        if answer.fault:
            self._cut(stream, answer.fault, answer)
            return
        for status in answer.interim:
            with self.cond:
                self.h2.send_headers(stream.id, [(b":status", b"%d" % status)])
                self._flush()
        body = answer.encoded_body()
        headers = [(b":status", b"%d" % answer.code())]
        for name, value in answer.content_headers("h2", body):
            if name.lower() not in _CONNECTION_HEADERS:
                headers.append((as_bytes(name).lower(), as_bytes(value)))
        cut = answer.cut_after is not None
        if cut:
            body = body[:answer.cut_after]
        with self.cond:
            self.h2.send_headers(stream.id, headers, end_stream=not body and not cut)
            self._flush()
        if body and not self._send_body(stream, body, answer.trickle, end_stream=not cut):
            return
        if cut:
            self._cut(stream, answer.cut, answer, after_data=True)
            return
        how = "close" if answer.close_after is True else answer.close_after
        if how:
            with self.cond:
                if how == "close":
                    self._goaway()
                self.wire.close(how, after_data=True)

    def _goaway(self, last_stream_id=None):
        # Written by hand: after h2's own close_connection() it takes the
        # streams a client still had in flight for protocol errors.
        frame = hyperframe.frame.GoAwayFrame(stream_id=0)
        frame.last_stream_id = self.last_accepted if last_stream_id is None else last_stream_id
        frame.error_code = 0
        self._flush()
        self.wire.send(frame.serialize())

    def _cut(self, stream, how, answer, after_data=False):
        if how in ("rst_stream", "refused_stream"):
            code = h2.errors.ErrorCodes.REFUSED_STREAM if how == "refused_stream" else \
                getattr(h2.errors.ErrorCodes, answer.rst_code)
            with self.cond:
                self.h2.reset_stream(stream.id, code)
                # The extra frame goes out with the reset: one write, one record.
                if answer.same_record == "ping":
                    self.h2.ping(b"kr-ping!")
                elif answer.same_record == "settings":
                    self.h2.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 50})
                self._flush()
        elif how == "corrupt_record":
            with self.cond:
                self._flush()
                self.wire.corrupt_record()
        elif how == "stall":
            with self.cond:
                self.stalled = True
        elif how in ("goaway", "goaway_own"):
            with self.cond:
                self.refusing = True
                self._goaway(stream.id if how == "goaway_own" else
                             max((i for i in self.streams if i < stream.id), default=0))
            self.wire.close("close", after_data=True)
        elif how in ("push_promise", "zero_window_update"):
            with self.cond:
                self._flush()
                # Written by hand: h2 sends neither (RFC 9113 8.4, 6.9).
                if how == "push_promise":
                    frame = self._push_promise(stream)
                else:
                    frame = hyperframe.frame.WindowUpdateFrame(stream_id=0, window_increment=0)
                self.wire.send(frame.serialize())
        else:
            self.wire.close(how, after_data)

    def _push_promise(self, stream):
        # h2 pushes only to a client that allows it. The header block comes
        # from h2's own encoder, which keeps its table in step.
        frame = hyperframe.frame.PushPromiseFrame(stream_id=stream.id, promised_stream_id=2)
        frame.flags.add("END_HEADERS")
        frame.data = self.h2.encoder.encode([
            (b":method", b"GET"), (b":scheme", b"https"),
            (b":authority", self.wire.record.host.encode("latin-1")), (b":path", b"/pushed")])
        return frame

    def _send_body(self, stream, data, rate, end_stream):
        """Send within the peer's flow-control window; at `rate` bytes/s when trickling."""
        piece = max(1, int(rate / 20)) if rate else len(data)
        started = time.monotonic()
        sent = 0
        while sent < len(data):
            with self.cond:
                while True:
                    if self.dead or stream.reset or self.wire.closing:
                        return False
                    window = self.h2.local_flow_control_window(stream.id)
                    if window > 0:
                        break
                    self.cond.wait(0.5)
                n = min(window, self.h2.max_outbound_frame_size, len(data) - sent, piece)
                last = sent + n == len(data)
                self.h2.send_data(stream.id, data[sent:sent + n], end_stream=end_stream and last)
                self._flush()
            sent += n
            if rate and sent < len(data):
                if not self.wire.pause(max(0.0, started + sent / rate - time.monotonic())):
                    return False
        return True
