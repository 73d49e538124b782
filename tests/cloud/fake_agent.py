"""The far end of a cloud connection for the cloud client's tests: the broker's
own messages and a host agent with an Ed25519 key of its own (PyNaCl, not the
client's code), which signs its offer and checks the viewer's answer.

It speaks on an aiohttp WebSocket and prints one line per event:
  BROKER {"path":..,"headers":[[name, value], ...]}
  TEXT <json string>              a text from the viewer
  ANSWER GOOD | ANSWER BAD <why>  the viewer's answer and its signature, checked

The plan is a JSON object:
  {"session": "s-1", "seed_hex": "00..1f", "viewer_key": "<Base64>",
   "device": {...the cloud.peer device...},
   "actions": [
     {"peer": true}                    cloud.peer with session and device
     {"peer_session": "other"}         cloud.peer naming another session
     {"offer": "v=0..", "sign": "good" | "other-session" | "none"}
                                       the offer, the texts of "then" (a list), and
                                       (unless "none") its cloud.auth
     {"text": "..."}                   any text
     {"expect_answer": true}           wait for the answer and the viewer's cloud.auth
     {"wait_close": true}              wait until the viewer goes
     {"relay": "ws://127.0.0.1:7400/ws"}
                                       be the agent of the host at that address: carry
                                       the signalling both ways, sign the host's offers
                                       and pass on only answers whose signature checks out
   ]}
While relaying it also prints:
  HOST CONNECTED | HOST CLOSED    the agent's own connection to the host
"""

import asyncio
import base64
import json

import aiohttp
import nacl.exceptions
import nacl.signing
from aiohttp import WSMsgType, web


def auth_text(session, kind, sdp):
    return "\n".join(["vorn-cloud-auth-v1", session, kind, sdp]).encode()


def auth_message(key, session, kind, sdp):
    sig = key.sign(auth_text(session, kind, sdp)).signature
    return json.dumps({"type": "cloud.auth", "sig": base64.b64encode(sig).decode()})


def check_answer(plan, session, answer, auth):
    """Nothing when the viewer's cloud.auth signs its answer, else why not."""
    try:
        if not isinstance(auth, dict) or auth.get("type") != "cloud.auth":
            raise ValueError("no cloud.auth after the answer")
        viewer = nacl.signing.VerifyKey(base64.b64decode(plan["viewer_key"]))
        viewer.verify(auth_text(session, "answer", answer["sdp"]), base64.b64decode(auth["sig"]))
        return None
    except (ValueError, KeyError, TypeError, nacl.exceptions.BadSignatureError) as e:
        return str(e) or type(e).__name__


def read_record(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


async def relay(viewer, url, plan, session, key, say):
    """The host's signalling to the viewer with its offers signed; the viewer's
    to the host, each answer held until its signature has checked out."""
    async with aiohttp.ClientSession() as http:
        async with http.ws_connect(url, max_msg_size=1 << 20) as host:
            say("HOST CONNECTED")

            async def from_host():
                async for msg in host:
                    if msg.type != WSMsgType.TEXT:
                        continue
                    await viewer.send_str(msg.data)
                    record = read_record(msg.data)
                    if isinstance(record, dict) and record.get("type") == "offer":
                        await viewer.send_str(auth_message(key, session, "offer", record.get("sdp", "")))

            async def from_viewer():
                answer = None
                async for msg in viewer:
                    if msg.type != WSMsgType.TEXT:
                        continue
                    record = read_record(msg.data)
                    if answer is not None:
                        why = check_answer(plan, session, answer[0], record)
                        say("ANSWER GOOD" if why is None else "ANSWER BAD " + why)
                        if why is not None:
                            return
                        await host.send_str(answer[1])
                        answer = None
                    elif isinstance(record, dict) and record.get("type") == "answer":
                        answer = (record, msg.data)
                    elif not (isinstance(record, dict) and str(record.get("type", "")).startswith("cloud.")):
                        await host.send_str(msg.data)

            tasks = [asyncio.ensure_future(from_host()), asyncio.ensure_future(from_viewer())]
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
            for task in tasks:
                task.cancel()
            say("HOST CLOSED")


async def serve(request, plan, say):
    say("BROKER " + json.dumps({
        "path": request.path_qs,
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
    }))
    ws = web.WebSocketResponse()
    await ws.prepare(request)
    session = plan.get("session", "s-1")
    key = nacl.signing.SigningKey(bytes.fromhex(plan["seed_hex"]))

    async def next_text():
        msg = await ws.receive()
        if msg.type != WSMsgType.TEXT:
            return None
        say("TEXT " + json.dumps(msg.data))
        return msg.data

    for action in plan.get("actions", []):
        if "peer" in action or "peer_session" in action:
            await ws.send_str(json.dumps({"type": "cloud.peer", "session": action.get("peer_session", session),
                                          "device": plan["device"]}))
        elif "offer" in action:
            await ws.send_str(json.dumps({"type": "offer", "sdp": action["offer"]}))
            how = action.get("sign", "good")
            signed_session = "another-session" if how == "other-session" else session
            for text in action.get("then", []):
                await ws.send_str(text)
            if how != "none":
                await ws.send_str(auth_message(key, signed_session, "offer", action["offer"]))
        elif "text" in action:
            await ws.send_str(action["text"])
        elif "expect_answer" in action:
            answer = None
            while answer is None:
                text = await next_text()
                if text is None:
                    say("ANSWER BAD the viewer went away")
                    return ws
                record = json.loads(text)
                if isinstance(record, dict) and record.get("type") == "answer":
                    answer = record
            why = check_answer(plan, session, answer, read_record(await next_text() or "null"))
            say("ANSWER GOOD" if why is None else "ANSWER BAD " + why)
        elif "wait_close" in action:
            while await next_text() is not None:
                pass
        elif "relay" in action:
            await relay(ws, action["relay"], plan, session, key, say)
    await ws.close()
    return ws
