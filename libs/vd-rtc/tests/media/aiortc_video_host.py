"""A stand-in host for the video tests: aiortc offering one H.264 video track
from libx264 (through PyAV) on loopback, with NACK, RTX and PLI as aiortc does
them.

aiortc_video_host.py FOLDER FRAMES
It writes FOLDER/offer.sdp, waits for FOLDER/answer.sdp, sends FRAMES pictures
at 30 fps and logs to FOLDER/host.log one line per encoded access unit,
"au SHA256 KEY" (KEY 1 for an IDR picture), the hash taken over its NAL units
each behind 00 00 00 01; then "sent". It runs until it is stopped.
"""
import asyncio
import fractions
import hashlib
import os
import sys

import aioice.ice
import av
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.codecs import h264
from aiortc.mediastreams import MediaStreamError, VideoStreamTrack

folder, frames = sys.argv[1], int(sys.argv[2])
log = open(os.path.join(folder, "host.log"), "w", buffering=1)

# Loopback only: no other interface is offered or checked.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


def encode_frame(self, frame, force_keyframe):
    """aiortc 1.4 drops the keyframe request on the floor; a real host does not."""
    if self.codec is None:
        self.codec, self.codec_buffering = h264.create_encoder_context(
            "libx264", frame.width, frame.height, bitrate=self.target_bitrate
        )
    frame.pict_type = av.video.frame.PictureType.I if force_keyframe else av.video.frame.PictureType.NONE
    data = b"".join(bytes(p) for p in self.codec.encode(frame))
    if not data:
        return
    nals = list(self._split_bitstream(data))
    unit = b"".join(b"\x00\x00\x00\x01" + n for n in nals)
    key = any(n[0] & 0x1F == 5 for n in nals)
    log.write(f"au {hashlib.sha256(unit).hexdigest()} {int(key)}\n")
    yield from nals


h264.H264Encoder._encode_frame = encode_frame


class Pictures(VideoStreamTrack):
    def __init__(self):
        super().__init__()
        self.count = 0

    async def recv(self):
        if self.count == frames:
            log.write("sent\n")
            raise MediaStreamError
        pts, time_base = await self.next_timestamp()
        frame = av.VideoFrame(640, 360, "yuv420p")
        for i, plane in enumerate(frame.planes):
            # A moving ramp: every picture differs and P pictures carry real data.
            row = bytes((x + 5 * self.count + 40 * i) % 256 for x in range(plane.line_size))
            plane.update(row * (plane.buffer_size // plane.line_size))
        frame.pts, frame.time_base = pts, time_base
        self.count += 1
        return frame


async def main():
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc.addTransceiver(Pictures(), direction="sendonly")
    await pc.setLocalDescription(await pc.createOffer())
    with open(os.path.join(folder, "offer.tmp"), "w") as f:
        f.write(pc.localDescription.sdp)
    os.rename(os.path.join(folder, "offer.tmp"), os.path.join(folder, "offer.sdp"))
    answer = os.path.join(folder, "answer.sdp")
    while not os.path.exists(answer):
        await asyncio.sleep(0.01)
    with open(answer) as f:
        await pc.setRemoteDescription(RTCSessionDescription(sdp=f.read(), type="answer"))
    await asyncio.Event().wait()


asyncio.run(main())
