"""The offering host of the interop tests: an aiortc peer on loopback.

It offers H.264 video and the six data channels of a session, trades SDP
with the test over a local TCP socket (one JSON object per line), and then
plays one scenario:

  interop      messages of every size up to our limit on every channel; the
               test checks them and echoes those the host can take back
  bulk         counts what the test writes as fast as it may on "files"
  throughput   sends 64 KiB messages on "files" for the benchmark
  mismatch     offers a fingerprint that is not its certificate's

Only loopback is used: host candidates are 127.0.0.1 and no STUN server is set.
"""

import argparse
import asyncio
import json
import logging
import os
import sys
import time

import aioice.ice

# aioice leaves loopback out of its host candidates; the tests want nothing else.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCConfiguration, RTCPeerConnection, RTCRtpSender, RTCSessionDescription  # noqa: E402

CHANNELS = [
    ("input", {}),
    ("cursor", {}),
    ("mic", {"ordered": False, "maxRetransmits": 0}),
    ("sound", {"ordered": False, "maxPacketLifeTime": 1000}),
    ("clipboard", {}),
    ("files", {}),
]
RELIABLE_SIZES = [1, 2, 100, 1150, 1200, 5000, 16384, 65535, 65536, 65537, 131072, 262144]
UNRELIABLE_SIZES = [1, 100, 1000, 8000]
HOST_LIMIT = 65536  # what aiortc advertises


def content(label, index, size):
    """The bytes of message `index` on `label`: ASCII, so that text messages are valid UTF-8."""
    base = len(label) + index * 7
    return bytes(97 + (i * 31 + base) % 26 for i in range(size))


def plan(label, reliable):
    sizes = RELIABLE_SIZES if reliable else UNRELIABLE_SIZES
    return [(i, size, i % 2 == 0) for i, size in enumerate(sizes)]  # (index, size, binary)


class Control:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer

    def send(self, **message):
        self.writer.write((json.dumps(message) + "\n").encode())

    async def receive(self):
        line = await self.reader.readline()
        if not line:
            raise RuntimeError("the test closed the control socket")
        return json.loads(line)


def widen_socket_buffers(pc):
    """Gives aiortc's sockets room for a burst, as a host's kernel buffers would.

    Python reads slower than our peer sends on loopback; with the default
    receive buffer a burst overflows it. The losses themselves are fine, but
    aiortc 1.4 prunes received, undelivered chunks of reliable streams when a
    FORWARD-TSN for an unreliable channel follows a loss, so they would cost
    reliable messages on its side.
    """
    import socket

    for transceiver in pc.getTransceivers():
        ice = transceiver.sender.transport.transport
        for protocol in ice._connection._protocols:
            sock = protocol.transport.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 * 1024 * 1024)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 * 1024 * 1024)


async def run(args):
    reader, writer = await asyncio.open_connection("127.0.0.1", args.control)
    control = Control(reader, writer)
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    started = time.monotonic()

    video = pc.addTransceiver("video", direction="sendonly")
    codecs = RTCRtpSender.getCapabilities("video").codecs
    video.setCodecPreferences([c for c in codecs if c.mimeType in ("video/H264", "video/rtx")])

    channels = {}
    opened = asyncio.Event()
    for label, options in CHANNELS:
        channel = pc.createDataChannel(label, **options)
        channels[label] = channel

        @channel.on("open")
        def on_open():
            if all(c.readyState == "open" for c in channels.values()) and len(channels) == len(CHANNELS):
                opened.set()

    await pc.setLocalDescription(await pc.createOffer())
    widen_socket_buffers(pc)
    sdp = pc.localDescription.sdp
    if args.scenario == "mismatch":
        line = next(l for l in sdp.splitlines() if l.startswith("a=fingerprint:sha-256 "))
        last = line[-1]
        sdp = sdp.replace(line, line[:-1] + ("0" if last != "0" else "1"))
    control.send(type="offer", sdp=sdp)
    answer = await control.receive()
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))

    try:
        await asyncio.wait_for(opened.wait(), args.timeout)
    except asyncio.TimeoutError:
        control.send(type="result", ok=False, detail="channels did not open", state=pc.connectionState)
        await writer.drain()
        return
    open_seconds = time.monotonic() - started

    if args.scenario == "interop":
        await interop(control, channels)
    elif args.scenario == "bulk":
        await bulk(control, channels)
    elif args.scenario == "throughput":
        await throughput(control, channels, args.megabytes, open_seconds)
    await writer.drain()
    await pc.close()


async def interop(control, channels):
    echoes = {label: [] for label, _ in CHANNELS}
    expected = {}
    done = asyncio.Event()
    for label, options in CHANNELS:
        reliable = not options
        expected[label] = [(i, size, binary) for i, size, binary in plan(label, reliable) if size <= HOST_LIMIT]

        def on_message(message, label=label):
            echoes[label].append(message)
            if all(len(echoes[l]) >= len(expected[l]) for l in expected if not dict(CHANNELS)[l]):
                done.set()

        channels[label].on("message", on_message)
    for label, options in CHANNELS:
        for index, size, binary in plan(label, not options):
            data = content(label, index, size)
            channels[label].send(data if binary else data.decode())
    try:
        await asyncio.wait_for(done.wait(), 30)
    except asyncio.TimeoutError:
        pass
    problems = []
    for label, options in CHANNELS:
        got = echoes[label]
        want = expected[label]
        if options:
            # An unreliable channel may lose messages; what arrives must be intact.
            by_size = {size: (index, binary) for index, size, binary in want}
            for message in got:
                size = len(message if isinstance(message, bytes) else message.encode())
                index, binary = by_size.get(size, (None, None))
                data = message if isinstance(message, bytes) else message.encode()
                if index is None or isinstance(message, bytes) != binary or data != content(label, index, size):
                    problems.append(f"{label}: an echo of {size} bytes differs")
            continue
        if len(got) != len(want):
            missing = sorted(set(w[1] for w in want) - set(len(g) for g in got))
            problems.append(f"{label}: {len(got)} echoes of {len(want)}, missing sizes {missing}")
            continue
        for (index, size, binary), message in zip(want, got):
            data = content(label, index, size)
            if (isinstance(message, bytes)) != binary or (message if binary else message.encode()) != data:
                problems.append(f"{label}: echo of message {index} ({size} bytes) differs")
    control.send(type="result", ok=not problems, detail="; ".join(problems))


async def bulk(control, channels):
    files = channels["files"]
    received = 0
    done = asyncio.Event()

    def on_message(message):
        nonlocal received
        received += len(message)
        if received >= 8 * 1024 * 1024:
            done.set()

    files.on("message", on_message)
    control.send(type="ready")
    try:
        await asyncio.wait_for(done.wait(), 30)
    except asyncio.TimeoutError:
        pass
    control.send(type="result", ok=received == 8 * 1024 * 1024, detail=f"received {received} bytes", received=received)


async def throughput(control, channels, megabytes, open_seconds):
    files = channels["files"]
    message = bytes(65536)
    count = megabytes * 16
    control.send(type="opened", seconds=open_seconds)
    started = time.monotonic()
    for _ in range(count):
        files.send(message)
        # aiortc queues without bound; keep its queue short like a browser would.
        while files.bufferedAmount > 1024 * 1024:
            await asyncio.sleep(0.001)
    ack = await control.receive()
    control.send(type="result", ok=True, seconds=time.monotonic() - started, bytes=count * 65536, detail=str(ack))


def main():
    # VD_AIORTC_LOG names a file for aiortc's own debug log, to look into a failed run.
    if os.environ.get("VD_AIORTC_LOG"):
        logging.basicConfig(filename=os.environ["VD_AIORTC_LOG"], level=logging.DEBUG)
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", type=int, required=True)
    parser.add_argument("--scenario", default="interop")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--megabytes", type=int, default=64)
    args = parser.parse_args()
    asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
