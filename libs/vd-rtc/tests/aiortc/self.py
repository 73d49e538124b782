"""aiortc against itself on loopback, as the yardstick of the interop benchmark.

The offerer is the same host as host.py's (six channels, H.264 video, sockets
widened); the answerer is a second aiortc peer in the same process. Prints
one JSON line: the seconds from the start of the offer to every channel open,
and the seconds to carry `--megabytes` of 64 KiB messages on "files".
"""

import argparse
import asyncio
import json
import time

import aioice.ice

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCConfiguration, RTCPeerConnection, RTCRtpSender  # noqa: E402

from host import CHANNELS, widen_socket_buffers  # noqa: E402


async def run(megabytes):
    host = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    viewer = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    started = time.monotonic()
    video = host.addTransceiver("video", direction="sendonly")
    codecs = RTCRtpSender.getCapabilities("video").codecs
    video.setCodecPreferences([c for c in codecs if c.mimeType in ("video/H264", "video/rtx")])
    channels = {label: host.createDataChannel(label, **options) for label, options in CHANNELS}
    opened = asyncio.Event()
    remote = {}

    def check():
        if len(remote) == len(CHANNELS) and all(c.readyState == "open" for c in channels.values()):
            opened.set()

    @viewer.on("datachannel")
    def on_datachannel(channel):
        remote[channel.label] = channel
        check()

    for channel in channels.values():
        channel.on("open", check)

    await host.setLocalDescription(await host.createOffer())
    widen_socket_buffers(host)
    await viewer.setRemoteDescription(host.localDescription)
    await viewer.setLocalDescription(await viewer.createAnswer())
    widen_socket_buffers(viewer)
    await host.setRemoteDescription(viewer.localDescription)
    await asyncio.wait_for(opened.wait(), 30)
    open_seconds = time.monotonic() - started

    total = megabytes * 16 * 65536
    received = 0
    done = asyncio.Event()

    def on_message(message):
        nonlocal received
        received += len(message)
        if received >= total:
            done.set()

    remote["files"].on("message", on_message)
    files = channels["files"]
    message = bytes(65536)
    started = time.monotonic()
    for _ in range(megabytes * 16):
        files.send(message)
        while files.bufferedAmount > 1024 * 1024:
            await asyncio.sleep(0.001)
    await asyncio.wait_for(done.wait(), 120)
    seconds = time.monotonic() - started
    print(json.dumps({"open_seconds": open_seconds, "seconds": seconds, "bytes": total}))
    await host.close()
    await viewer.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--megabytes", type=int, default=64)
    args = parser.parse_args()
    asyncio.run(run(args.megabytes))


if __name__ == "__main__":
    main()
