#!/usr/bin/python3
"""A stand-in for the remote host (the agent) in the session tests.

It behaves as the viewer expects a host to: "GET /api/info" answers with a
HostInfo, "/ws" carries the signalling conversation (welcome, features,
displays, then a WebRTC offer with H.264 video and the six data channels),
and the channels carry cursor shapes, sound packets and clipboard messages.
What the viewer sends (signalling, "input", "mic", "clipboard", "files") is
written to a record file, one JSON object a line, for the test to read.
Options make it misbehave in the ways the tests need: refuse, never offer,
say "bye" or "error", go silent, or reach the viewer only through a relay.

Run it with /usr/bin/python3 so that Debian's aiortc, aiohttp and PyAV are
seen. It prints "host: listening on HOST:PORT" once it serves.
"""

import argparse
import asyncio
import base64
import fractions
import hashlib
import json
import math
import struct
import sys
import time
import zlib

import aioice.ice
import aiortc.codecs.h264
import aiortc.rtcicetransport
import aiortc.rtcsctptransport
import av
import numpy
from aiohttp import WSMsgType, web
from aiortc import (
    RTCConfiguration,
    RTCIceServer,
    RTCPeerConnection,
    RTCRtpSender,
    RTCSessionDescription,
    VideoStreamTrack,
)
from aiortc.codecs._opus import ffi as opus_ffi
from aiortc.codecs._opus import lib as opus_lib
from aiortc.sdp import candidate_from_sdp, candidate_to_sdp

FEATURES = [
    "sound", "clipboard", "paste", "displays", "view", "files", "streams",
    "curtain", "virtual-display", "take-over-display", "display-privacy",
]
LABELS = ["input", "cursor", "sound", "clipboard", "files", "mic"]
CLIPBOARD_CHUNK = 65520


def log(text):
    print(f"host: {text}", flush=True)


class Recorder:
    """One JSON object a line, flushed at once so a test can follow it."""

    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.start = time.monotonic()

    def write(self, **record):
        if not self.file:
            return
        record["at"] = round(time.monotonic() - self.start, 4)
        self.file.write(json.dumps(record, separators=(",", ":")) + "\n")
        self.file.flush()

    def message(self, label, data):
        if isinstance(data, str):
            self.write(channel=label, binary=False, text=data)
        else:
            self.write(channel=label, binary=True, size=len(data),
                       b64=base64.b64encode(data).decode())


# --- what the channels carry -------------------------------------------------

def png(width, height, rgba):
    """A minimal PNG of one RGBA colour, written by hand (no imaging library needed)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\x00" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height))
            + chunk(b"IEND", b""))


def cursor_shape(n, screen_width):
    colours = [(255, 255, 255, 255), (0, 0, 0, 255)]
    size = 32 if n % 2 == 0 else 24
    return json.dumps({
        "png": base64.b64encode(png(size, size, colours[n % 2])).decode(),
        "w": size, "h": size, "hx": 0, "hy": 0, "sw": screen_width,
    }, separators=(",", ":"))


def media_packet(stream, sequence, timestamp, payload):
    return struct.pack("<BBHIQ", 1, stream, 480, sequence & 0xFFFFFFFF, timestamp) + payload


def clipboard_message(kind, transfer, value, payload):
    return struct.pack("<BBHIII", 1, kind, 0, transfer, value, 0) + payload


def clipboard_copy(transfer, items):
    """The messages of one copy: the manifest, then its chunks."""
    manifest = json.dumps({"items": [{"type": t, "size": len(d)} for t, d in items]},
                          separators=(",", ":")).encode()
    data = b"".join(d for _, d in items)
    out = [clipboard_message(1, transfer, len(data), manifest)]
    for offset in range(0, len(data), CLIPBOARD_CHUNK):
        out.append(clipboard_message(2, transfer, offset, data[offset:offset + CLIPBOARD_CHUNK]))
    return out


class ClipboardReceiver:
    """Assembles the viewer's copies from its clipboard messages, as the
    agent does, and records each hello and each whole copy."""

    def __init__(self, recorder):
        self.recorder = recorder
        self.open = None  # (transfer, entries, total, bytearray)
        self.other = 0  # bytes of messages that are no clipboard message

    def accept(self, data):
        if len(data) < 16 or data[0] != 1:
            self.other += len(data)
            self.recorder.write(event="clipboard-other", size=len(data), total=self.other, done=time.monotonic())
            return
        _, kind, _, transfer, value, _ = struct.unpack("<BBHIII", data[:16])
        payload = data[16:]
        if kind == 3:
            self.recorder.write(event="clipboard-hello", receive=json.loads(payload)["receive"])
        elif kind == 1:
            entries = json.loads(payload)["items"]
            self.open = (transfer, entries, value, bytearray())
            if value == 0:
                self.finish()
        elif kind == 2 and self.open and self.open[0] == transfer:
            if value != len(self.open[3]):
                self.recorder.write(event="clipboard-out-of-place", offset=value)
                self.open = None
                return
            self.open[3].extend(payload)
            if len(self.open[3]) >= self.open[2]:
                self.finish()

    def finish(self):
        transfer, entries, _, data = self.open
        self.open = None
        items, at = [], 0
        for e in entries:
            piece = bytes(data[at:at + e["size"]])
            at += e["size"]
            item = {"type": e["type"], "size": e["size"], "sha256": hashlib.sha256(piece).hexdigest()}
            if e["size"] <= 4096:
                item["b64"] = base64.b64encode(piece).decode()
            items.append(item)
        self.recorder.write(event="clipboard-copy", transfer=transfer, items=items, done=time.monotonic())


def read_clipboard_items(pairs):
    """TYPE=PATH pairs, in order."""
    items = []
    for pair in pairs:
        kind, _, path = pair.partition("=")
        with open(path, "rb") as f:
            items.append((kind, f.read()))
    return items


class StereoBeep:
    """The sound test's signal as the host sends it: a 1 kHz beep in the first
    10 ms of every whole second of CLOCK_MONOTONIC (the host clock of the sound
    test, in 100 ns ticks), louder on the left than on the right, Opus-encoded
    in 10 ms frames of two channels at 48 kHz."""

    LEFT = 0.5
    RIGHT = 0.25

    def __init__(self):
        error = opus_ffi.new("int *")
        self.encoder = opus_lib.opus_encoder_create(48000, 2, opus_lib.OPUS_APPLICATION_VOIP, error)
        assert error[0] == opus_lib.OPUS_OK
        self.out = opus_ffi.new("unsigned char []", 1500)

    def frame(self, start_ns):
        """The frame whose first sample is at `start_ns`."""
        t = (start_ns + numpy.arange(480) * 1e9 / 48000.0) % 1e9
        beep = numpy.where(t < 10_000_000, numpy.sin(2 * math.pi * 1000 * t / 1e9), 0.0)
        stereo = numpy.empty(960)
        stereo[0::2] = beep * self.LEFT
        stereo[1::2] = beep * self.RIGHT
        samples = (stereo * 32767).astype(numpy.int16).tobytes()
        pcm = opus_ffi.from_buffer("int16_t[]", bytearray(samples))
        n = opus_lib.opus_encode(self.encoder, pcm, 480, self.out, 1500)
        return bytes(opus_ffi.buffer(self.out, n))


class TestPicture(VideoStreamTrack):
    """A moving test picture: colour bars with a white bar sweeping across."""

    def __init__(self, width, height, noise=False):
        super().__init__()
        self.width, self.height = width, height
        # Noise keeps the encoder at its bit rate: the bars alone compress to almost nothing.
        self.noise = numpy.random.default_rng(7) if noise else None
        bars = numpy.array([[192, 192, 192], [192, 192, 0], [0, 192, 192], [0, 192, 0],
                            [192, 0, 192], [192, 0, 0], [0, 0, 192]], dtype=numpy.uint8)
        columns = (numpy.arange(width) * len(bars)) // width
        self.background = numpy.repeat(bars[columns][numpy.newaxis, :, :], height, axis=0)
        self.count = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        picture = self.background.copy()
        x = (self.count * 8) % self.width
        picture[:, x:x + 16] = 255
        if self.noise is not None:
            picture ^= self.noise.integers(0, 64, picture.shape, dtype=numpy.uint8)
        self.count += 1
        frame = av.VideoFrame.from_ndarray(picture, format="rgb24")
        frame.pts, frame.time_base = pts, time_base
        return frame


# --- the host's own side of the set-up ---------------------------------------

def is_dtls(data):
    return bool(data) and 19 < data[0] < 64


class SetupPhases:
    """Records, once each, when this host's side of a connection reached a
    phase of the set-up, on CLOCK_MONOTONIC (which the viewer's steady clock
    also reads), so that a benchmark can set them beside the viewer's own:
    offer sent, ICE connected, DTLS started and connected, SCTP started (its
    INIT) and up, the first video packet sent; and how long the host took, in all, from a DTLS flight
    of the viewer's arriving to its own answer going out."""

    def __init__(self, recorder, drop_early_dtls):
        self.recorder = recorder
        self.drop_early_dtls = drop_early_dtls
        self.seen = set()
        self.flight_in = None
        self.processing = {"dtls": 0.0, "sctp": 0.0}
        self.watched = set()

    def handshake(self):
        if "dtls_connected" not in self.seen:
            return "dtls"
        if "sctp_up" not in self.seen:
            return "sctp"
        return None

    def reach(self, name, at=None):
        if name in self.seen:
            return
        ending = self.handshake()
        self.seen.add(name)
        self.recorder.write(event="phase", name=name, monotonic=time.monotonic() if at is None else at)
        if ending and self.handshake() != ending:
            self.recorder.write(event="host-processing", handshake=ending, ms=round(self.processing[ending] * 1000, 3))

    def watch(self, pc):
        """Every transport the offer made (one per m-line until the answer bundles them)."""
        dtls_transports = [t.sender.transport for t in pc.getTransceivers()]
        if pc.sctp:
            dtls_transports.append(pc.sctp.transport)
            self.watch_sctp(pc.sctp)
        for dtls in dtls_transports:
            if id(dtls) not in self.watched:
                self.watched.add(id(dtls))
                self.watch_dtls(dtls)

    def watch_dtls(self, dtls):
        set_state = dtls._set_state

        def on_dtls_state(state):
            set_state(state)
            if state.name == "CONNECTING":
                self.reach("dtls_started")
            elif state.name == "CONNECTED":
                self.reach("dtls_connected")
        dtls._set_state = on_dtls_state

        send_rtp = dtls._send_rtp

        async def on_send_rtp(data):
            if not (len(data) > 1 and 192 <= data[1] <= 223):  # RTCP packet types
                self.reach("first_video_sent")
            await send_rtp(data)
        dtls._send_rtp = on_send_rtp

        ice = dtls.transport

        @ice.on("statechange")
        def on_ice_state():
            if ice.state == "completed" and "ice_connected" not in self.seen:
                at = time.monotonic()
                self.reach("ice_connected", at)
                if self.drop_early_dtls:
                    self.reach("dtls_listening", at + self.drop_early_dtls / 1000)

        recv, send = ice._recv, ice._send

        async def timed_recv():
            data = await recv()
            if is_dtls(data) and self.handshake() and self.flight_in is None:
                self.flight_in = (self.handshake(), time.monotonic())
            return data

        async def timed_send(data):
            if is_dtls(data) and self.flight_in is not None:
                handshake, at = self.flight_in
                self.processing[handshake] += time.monotonic() - at
                self.flight_in = None
            await send(data)
        ice._recv, ice._send = timed_recv, timed_send

    def watch_sctp(self, sctp):
        start = sctp.start

        async def on_start(*args, **kwargs):
            self.reach("sctp_started")
            await start(*args, **kwargs)
        sctp.start = on_start

        set_state = sctp._set_state

        def on_sctp_state(state):
            set_state(state)
            if state == sctp.State.ESTABLISHED:
                self.reach("sctp_up")
        sctp._set_state = on_sctp_state


# --- one signalling connection -------------------------------------------------

class Session:
    def __init__(self, host, ws, display):
        self.host = host
        self.options = host.options
        self.ws = ws
        self.display = display if display is not None else self.options.current_display
        self.pc = None
        self.channels = {}
        # A host sends its sound only while the viewer has asked for it.
        self.sound_wanted = False
        self.sound_task = None
        self.tasks = []
        self.clipboard_transfer = 0
        self.clipboard = ClipboardReceiver(host.recorder)
        self.phases = SetupPhases(host.recorder, self.options.drop_early_dtls)

    async def send(self, message):
        self.host.recorder.write(sent=message)
        await self.ws.send_str(json.dumps(message, separators=(",", ":")))

    def spawn(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        task.add_done_callback(report_failure)
        self.tasks.append(task)
        return task

    def displays_message(self):
        displays = [{"id": i + 1, "name": f"Display {i + 1}", "w": self.options.screen_width,
                     "h": self.options.screen_height, "main": i == 0}
                    for i in range(self.options.displays)]
        return {"type": "displays", "displays": displays, "display": self.display}

    async def greet(self):
        welcome = {"type": "welcome", "host": self.options.name, "user": self.options.user}
        if self.options.mic:
            welcome["mic"] = self.options.mic
        await self.send(welcome)
        await self.send({"type": "features", "features": self.options.features})
        await self.send(self.displays_message())

    async def offer(self):
        ice_servers = [RTCIceServer(urls=u, username=self.options.ice_user, credential=self.options.ice_pass)
                       for u in self.options.ice_server]
        self.pc = RTCPeerConnection(RTCConfiguration(iceServers=ice_servers or None))
        pc = self.pc

        @pc.on("connectionstatechange")
        async def on_state():
            self.host.recorder.write(event="connection", state=pc.connectionState)
            log(f"connection {pc.connectionState}")
            if pc.connectionState == "connected":
                self.spawn(self.after_connect())

        track = TestPicture(self.options.video_width, self.options.video_height, self.options.noise)
        transceiver = pc.addTransceiver(track, direction="sendonly")
        codecs = [c for c in RTCRtpSender.getCapabilities("video").codecs
                  if c.mimeType in ("video/H264", "video/rtx")]
        transceiver.setCodecPreferences(codecs)

        for label in LABELS:
            if label == "sound":
                channel = pc.createDataChannel(label, ordered=False, maxRetransmits=0)
            else:
                channel = pc.createDataChannel(label)
            self.watch_channel(label, channel)

        await pc.setLocalDescription(await pc.createOffer())
        self.phases.watch(pc)
        sdp = pc.localDescription.sdp
        if self.options.junk_candidates:
            sdp = with_junk_candidates(sdp, self.options.junk_candidates)
        if self.options.trickle:
            lines = sdp.split("\r\n")
            candidates = [l[2:] for l in lines if l.startswith("a=candidate:")]
            sdp = "\r\n".join(l for l in lines if not l.startswith("a=candidate:") and l != "a=end-of-candidates")
            ice = [{"type": "ice", "candidate": c, "sdpMid": "0", "sdpMLineIndex": 0} for c in candidates]
            if self.options.trickle == "before":
                for m in ice:
                    await self.send(m)
                await self.send_offer(sdp)
            else:
                await self.send_offer(sdp)
                for m in ice:
                    await self.send(m)
        else:
            await self.send_offer(sdp)

    async def send_offer(self, sdp):
        at = time.monotonic()
        await self.send({"type": "offer", "sdp": sdp})
        self.phases.reach("offer_sent", at)

    def watch_channel(self, label, channel):
        recorder = self.host.recorder

        @channel.on("open")
        def on_open():
            self.channels[label] = channel
            recorder.write(event="channel-open", label=label)
            if label == "cursor" and not self.options.cursor_off:
                self.spawn(self.send_cursors(channel))
            elif label == "sound":
                self.start_sound()
            elif label == "clipboard":
                hello = json.dumps({"receive": True}, separators=(",", ":")).encode()
                channel.send(clipboard_message(3, 0, 0, hello))
                items = read_clipboard_items(self.options.clipboard_item)
                if self.options.clipboard_text is not None:
                    items.insert(0, ("text/plain", self.options.clipboard_text.encode()))
                if items or self.options.clipboard_raw:
                    self.spawn(self.send_clipboard(channel, items))

        @channel.on("message")
        def on_message(data):
            if label == "clipboard" and isinstance(data, bytes):
                # Copies can be tens of megabytes: only their outline is recorded.
                recorder.write(channel=label, binary=True, size=len(data), kind=data[1] if len(data) > 1 else None)
                self.clipboard.accept(data)
            else:
                recorder.message(label, data)

        @channel.on("close")
        def on_close():
            self.channels.pop(label, None)
            recorder.write(event="channel-close", label=label)

    async def send_clipboard(self, channel, items):
        await asyncio.sleep(self.options.clipboard_delay)
        if self.options.clipboard_raw:
            # Raw throughput: messages of the chunk size that no clipboard reader takes (version 0).
            messages = []
            left = self.options.clipboard_raw
            while left > 0:
                n = min(left, CLIPBOARD_CHUNK)
                messages.append(bytes(16) + bytes(n))
                left -= n
        else:
            self.clipboard_transfer += 1
            messages = clipboard_copy(self.clipboard_transfer, items)
        self.host.recorder.write(event="clipboard-sending", messages=len(messages), start=time.monotonic())
        for m in messages:
            channel.send(m)
            # Let SCTP drain instead of queueing the whole copy in memory at once.
            while channel.bufferedAmount > 1 << 20:
                await asyncio.sleep(0.001)
        self.host.recorder.write(event="clipboard-sent", messages=len(messages), end=time.monotonic())

    async def send_cursors(self, channel):
        n = 0
        while channel.readyState == "open":
            channel.send(cursor_shape(n, self.options.screen_width))
            n += 1
            await asyncio.sleep(self.options.cursor_interval)

    def start_sound(self):
        channel = self.channels.get("sound")
        if self.options.no_sound or not self.sound_wanted or channel is None:
            return
        if self.sound_task is None or self.sound_task.done():
            self.sound_task = self.spawn(self.send_sound(channel))

    async def send_sound(self, channel):
        beep = StereoBeep()
        sequence = 0
        # Frames start on whole 10 ms of the clock, so every beep begins a frame.
        start_ns = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 10_000_000 * 10_000_000
        while channel.readyState == "open" and self.sound_wanted:
            frame_ns = start_ns + sequence * 10_000_000
            # Sent once the frame has been "captured", like a real host.
            await asyncio.sleep(max(0.0, (frame_ns + 10_000_000 - time.clock_gettime_ns(time.CLOCK_MONOTONIC)) / 1e9))
            if channel.readyState != "open" or not self.sound_wanted:
                break
            channel.send(media_packet(2, sequence, frame_ns // 100, beep.frame(frame_ns)))
            sequence += 1

    async def send_path(self):
        await asyncio.sleep(self.options.path_delay)
        await self.send({"type": "path", "direct": not self.options.relay_only,
                         "via": "relay" if self.options.relay_only else "peer-to-peer"})

    async def send_mic_states(self):
        """The host's virtual microphone: a program there starts or stops recording."""
        start = time.monotonic()
        for step in self.options.mic_states.split(","):
            state, _, at = step.partition("@")
            await asyncio.sleep(max(0.0, start + float(at or 0) - time.monotonic()))
            self.host.recorder.write(event="mic-state", state=state, at=time.monotonic())
            await self.send({"type": "mic", "mic": state})

    async def after_connect(self):
        self.spawn(self.send_path())
        if self.options.mic_states:
            self.spawn(self.send_mic_states())
        action = self.options.after_connect
        if not action:
            return
        await asyncio.sleep(self.options.after_connect_delay)
        await self.act(action)

    async def act(self, action):
        log(f"acting: {action}")
        self.host.recorder.write(event="act", action=action)
        if action == "bye":
            await self.send({"type": "bye"})
        elif action.startswith("error:"):
            await self.send({"type": "error", "message": action[len("error:"):]})
        elif action == "error":
            await self.send({"type": "error"})
        elif action == "silent":
            go_silent()
        elif action == "close":
            await self.ws.close()

    async def on_signal(self, message):
        kind = message.get("type")
        if kind == "answer" and self.pc:
            await self.pc.setRemoteDescription(RTCSessionDescription(message["sdp"], "answer"))
        elif kind == "ice" and self.pc:
            text = message.get("candidate", "")
            if text.startswith("a="):
                text = text[2:]
            if text.startswith("candidate:"):
                text = text[len("candidate:"):]
            if text:
                candidate = candidate_from_sdp(text)
                candidate.sdpMid = self.pc.getTransceivers()[0].mid
                await self.pc.addIceCandidate(candidate)
        elif kind == "sound":
            self.sound_wanted = message.get("on") is True
            self.start_sound()
        elif kind == "display":
            self.display = message.get("display", self.display)
            await self.send(self.displays_message())

    async def run(self):
        await self.greet()
        # What the viewer sends is read (and recorded) from the start, also while the offer waits.
        reader = asyncio.ensure_future(self.read())
        before = self.options.before_offer
        if before:
            await asyncio.sleep(self.options.before_offer_delay)
            await self.act(before)
        if not self.options.no_offer:
            await asyncio.sleep(self.options.offer_delay)
            await self.offer()
        await reader

    async def read(self):
        async for msg in self.ws:
            if msg.type != WSMsgType.TEXT:
                continue
            try:
                message = json.loads(msg.data)
            except ValueError:
                self.host.recorder.write(bad_signal=msg.data)
                continue
            self.host.recorder.write(signal=message)
            try:
                await self.on_signal(message)
            except Exception as e:  # a viewer's bad message must not end the host
                log(f"signal {message.get('type')}: {e!r}")
        self.host.recorder.write(event="ws-closed")

    async def close(self):
        for task in self.tasks:
            task.cancel()
        if self.pc:
            await self.pc.close()


def report_failure(task):
    if not task.cancelled() and task.exception() is not None:
        log(f"task failed: {task.exception()!r}")


def go_silent():
    """Drops every datagram the host would send from now on; signalling stays."""
    import asyncio.selector_events as selector_events
    selector_events._SelectorDatagramTransport.sendto = lambda self, data, addr=None: None


# --- the web server ------------------------------------------------------------

class Host:
    def __init__(self, options):
        self.options = options
        self.recorder = Recorder(options.record)
        self.sessions = 0

    async def info(self, request):
        self.recorder.write(event="info")
        info = {
            "app": self.options.app, "name": self.options.name, "version": "9.9.0", "build": 990,
            "sessions": self.sessions, "core": "stand-in", "session": self.options.info_session,
            "fileVault": None, "wake": {"lans": [], "enabled": False, "relay": False},
        }
        return web.Response(text=json.dumps(info), content_type="application/json")

    async def signalling(self, request):
        display = request.query.get("display")
        self.recorder.write(event="ws", query=request.query_string)
        if self.options.refuse:
            return web.Response(status=self.options.refuse, text="refused by the stand-in host")
        ws = web.WebSocketResponse(max_msg_size=1 << 20)
        await ws.prepare(request)
        self.sessions += 1
        session = Session(self, ws, int(display) if display is not None else None)
        try:
            await session.run()
        finally:
            await session.close()
            self.sessions -= 1
        return ws


def junk_candidate(i):
    """A host candidate nobody answers: a loopback address no test binds, the
    lowest priorities, so that the real ones are checked first."""
    return f"candidate:junk{i} 1 udp {i + 1} 127.255.{(i >> 8) & 255}.{i & 255} 9 typ host"


def with_junk_candidates(sdp, count):
    """Puts the junk before the first m-line's real candidates."""
    lines = sdp.split("\r\n")
    at = next((n for n, l in enumerate(lines) if l.startswith("a=candidate:")), None)
    if at is None:
        at = next(n for n, l in enumerate(lines) if l.startswith("a=mid:")) + 1
    junk = ["a=" + junk_candidate(i) for i in range(count)]
    return "\r\n".join(lines[:at] + junk + lines[at:])


def drop_early_dtls(milliseconds):
    """A DTLS side that is not listening yet: what arrives in the first
    milliseconds after the host's ICE connects (or before) is dropped."""
    plain_init = aiortc.rtcicetransport.RTCIceTransport.__init__

    def init(self, gatherer):
        plain_init(self, gatherer)
        recv = self._recv
        connected = {}

        @self.on("statechange")
        def on_state():
            if self.state == "completed" and "at" not in connected:
                connected["at"] = time.monotonic()
                log("ICE connected")

        async def recv_dropping():
            while True:
                data = await recv()
                early = "at" not in connected or time.monotonic() - connected["at"] < milliseconds / 1000
                if data and 19 < data[0] < 64 and early:
                    log("dropped an early DTLS datagram")
                    continue
                return data
        self._recv = recv_dropping
    aiortc.rtcicetransport.RTCIceTransport.__init__ = init


def deliver_every_ready_message():
    """aiortc's SCTP receiver (1.4.0, and upstream since) stops scanning a
    stream's reassembly queue after each message it hands over unless the next
    queued chunk has the following TSN. With several streams busy, a stream's
    messages rarely have adjacent TSNs, so once a lost packet is retransmitted
    and fills a gap, the complete ordered messages queued behind it stay there
    until another chunk arrives on that stream: keys typed during a big copy
    were acknowledged to the viewer and never reached the record. Scanning
    again until a pass hands over nothing delivers all of them."""
    stream = aiortc.rtcsctptransport.InboundStream
    pop_some = stream.pop_messages

    def pop_every_ready(self):
        while True:
            handed = False
            for message in pop_some(self):
                handed = True
                yield message
            if not handed:
                return
    stream.pop_messages = pop_every_ready


def restrict_ice(options):
    """Keeps the host's candidates on the test's address, and relay-only when asked."""
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [options.bind]
    if options.relay_only:
        plain = aiortc.rtcicetransport.connection_kwargs

        def relay_only(servers):
            kwargs = plain(servers)
            kwargs["transport_policy"] = aioice.ice.TransportPolicy.RELAY
            return kwargs
        aiortc.rtcicetransport.connection_kwargs = relay_only
    if options.drop_early_dtls:
        drop_early_dtls(options.drop_early_dtls)
    if options.bitrate:
        aiortc.codecs.h264.DEFAULT_BITRATE = options.bitrate
        aiortc.codecs.h264.MIN_BITRATE = options.bitrate
        aiortc.codecs.h264.MAX_BITRATE = options.bitrate


def parse_options(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 picks a free one")
    p.add_argument("--record", help="file to append the record lines to")
    p.add_argument("--app", default="vdhost")
    p.add_argument("--name", default="Stand-in")
    p.add_argument("--user", default="tester@example.com")
    p.add_argument("--info-session", default="active")
    p.add_argument("--mic", choices=["listening", "idle", "missing", "ready"])
    p.add_argument("--mic-states", help="STATE@SECONDS,... after connecting: the microphone state the host then reports")
    p.add_argument("--features", default="sound,clipboard,displays,view,files",
                   type=lambda s: [f for f in s.split(",") if f])
    p.add_argument("--displays", type=int, default=2)
    p.add_argument("--current-display", type=int, default=1)
    p.add_argument("--screen-width", type=int, default=1920)
    p.add_argument("--screen-height", type=int, default=1080)
    p.add_argument("--video-width", type=int, default=320)
    p.add_argument("--video-height", type=int, default=240)
    p.add_argument("--bitrate", type=int, help="fixed H.264 bit rate (bit/s)")
    p.add_argument("--noise", action="store_true", help="a noisy picture, so the video keeps to its bit rate")
    p.add_argument("--cursor-interval", type=float, default=1.0)
    p.add_argument("--no-sound", action="store_true")
    p.add_argument("--clipboard-text", help="a text copy to send once the clipboard channel opens")
    p.add_argument("--clipboard-item", action="append", default=[],
                   help="TYPE=PATH: an item of the copy sent once the clipboard channel opens")
    p.add_argument("--clipboard-delay", type=float, default=0.0, help="seconds before that copy goes")
    p.add_argument("--clipboard-raw", type=int, default=0,
                   help="send this many bytes of chunk-sized messages no reader takes, instead of a copy")
    p.add_argument("--cursor-off", action="store_true", help="send no cursor shapes")
    p.add_argument("--refuse", type=int, help="answer the WebSocket upgrade with this HTTP status")
    p.add_argument("--no-offer", action="store_true", help="greet but never offer")
    p.add_argument("--before-offer", help="bye, error, error:TEXT or close, instead of waiting to offer")
    p.add_argument("--before-offer-delay", type=float, default=0.0)
    p.add_argument("--offer-delay", type=float, default=0.0, help="seconds between the greeting and the offer")
    p.add_argument("--path-delay", type=float, default=0.0,
                   help="seconds between connecting and the path message")
    p.add_argument("--after-connect", help="bye, error, error:TEXT, silent or close")
    p.add_argument("--after-connect-delay", type=float, default=1.0)
    p.add_argument("--trickle", choices=["before", "after"],
                   help="send the candidates as ice messages before or after the offer")
    p.add_argument("--ice-server", action="append", default=[], help="a TURN URL for the host's own side")
    p.add_argument("--ice-user", default=None)
    p.add_argument("--ice-pass", default=None)
    p.add_argument("--relay-only", action="store_true", help="offer only relayed candidates")
    p.add_argument("--drop-early-dtls", type=float, default=0.0,
                   help="milliseconds after its ICE connects in which received DTLS datagrams are dropped")
    p.add_argument("--junk-candidates", type=int, default=0,
                   help="unreachable low-priority candidates sent before the real ones")
    options = p.parse_args(argv)
    for f in options.features:
        if f not in FEATURES:
            p.error(f"unknown feature {f}")
    return options


async def main(argv):
    options = parse_options(argv)
    deliver_every_ready_message()
    restrict_ice(options)
    host = Host(options)
    app = web.Application()
    app.router.add_get("/api/info", host.info)
    app.router.add_get("/ws", host.signalling)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, options.bind, options.port)
    await site.start()
    address = site._server.sockets[0].getsockname()
    log(f"listening on {address[0]}:{address[1]}")
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1:]))
    except KeyboardInterrupt:
        pass
