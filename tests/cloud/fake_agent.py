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
   ]}
"""

import base64
import json

import nacl.exceptions
import nacl.signing
from aiohttp import WSMsgType, web


def auth_text(session, kind, sdp):
    return "\n".join(["vorn-cloud-auth-v1", session, kind, sdp]).encode()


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
                sig = key.sign(auth_text(signed_session, "offer", action["offer"])).signature
                await ws.send_str(json.dumps({"type": "cloud.auth", "sig": base64.b64encode(sig).decode()}))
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
            auth = json.loads(await next_text() or "null")
            try:
                if not isinstance(auth, dict) or auth.get("type") != "cloud.auth":
                    raise ValueError("no cloud.auth after the answer")
                viewer = nacl.signing.VerifyKey(base64.b64decode(plan["viewer_key"]))
                viewer.verify(auth_text(session, "answer", answer["sdp"]), base64.b64decode(auth["sig"]))
                say("ANSWER GOOD")
            except (ValueError, KeyError, nacl.exceptions.BadSignatureError) as e:
                say("ANSWER BAD " + str(e))
        elif "wait_close" in action:
            while await next_text() is not None:
                pass
    await ws.close()
    return ws
