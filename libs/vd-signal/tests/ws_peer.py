"""A WebSocket server for the signalling tests, on loopback.

It prints one line per event on standard output, which the test reads:
  LISTENING                      ready for connections
  REQUEST {"path":..,"headers":[[name, value], ...]}
  TEXT <json string>             a text message from the client
  BINARY <hex>                   a binary message from the client
  PONG                           the client answered our ping
  CLOSED <code> <json reason>    the client's Close (code 1005: none)

--script is a JSON list of actions run on each connection:
  {"text": "..."}                send a text message
  {"binary": "<hex>"}            send a binary message
  {"ping": "data"}               send a ping and report the pong
  {"wait_messages": n}           wait until n messages have come in
  {"sleep_ms": n}                pause
  {"close": [code, "reason"]}    close the connection
  {"hold": true}                 keep the connection open until the client goes
--status N --body TEXT answers the upgrade request with that HTTP status.
"""

import argparse
import asyncio
import http
import json
import ssl
import sys

import websockets
import websockets.exceptions


def say(line):
    print(line, flush=True)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--script", default="[]")
    ap.add_argument("--status", type=int)
    ap.add_argument("--body", default=None)
    args = ap.parse_args()
    script = json.loads(args.script)

    def process_request(path, headers):
        say("REQUEST " + json.dumps({"path": path, "headers": [[k, v] for k, v in headers.raw_items()]}))
        if args.status is not None:
            body = b"" if args.body is None else args.body.encode()
            return http.HTTPStatus(args.status), [("Content-Type", "application/json")], body
        return None

    async def handler(ws, path):
        received = []
        arrived = asyncio.Event()

        async def reader():
            try:
                async for m in ws:
                    if isinstance(m, str):
                        say("TEXT " + json.dumps(m))
                    else:
                        say("BINARY " + m.hex())
                    received.append(m)
                    arrived.set()
            except websockets.exceptions.ConnectionClosed:
                pass
            say("CLOSED %d %s" % (ws.close_code if ws.close_code is not None else 1006, json.dumps(ws.close_reason or "")))

        task = asyncio.ensure_future(reader())
        try:
            for action in script:
                if "text" in action:
                    await ws.send(action["text"])
                elif "binary" in action:
                    await ws.send(bytes.fromhex(action["binary"]))
                elif "ping" in action:
                    waiter = await ws.ping(action["ping"])
                    await asyncio.wait_for(waiter, 10)
                    say("PONG")
                elif "wait_messages" in action:
                    while len(received) < action["wait_messages"]:
                        arrived.clear()
                        await asyncio.wait_for(arrived.wait(), 20)
                elif "sleep_ms" in action:
                    await asyncio.sleep(action["sleep_ms"] / 1000)
                elif "close" in action:
                    code, reason = action["close"]
                    await ws.close(code, reason)
                elif "hold" in action:
                    await task
        except (websockets.exceptions.ConnectionClosed, asyncio.TimeoutError):
            pass
        await task

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, args.host, args.port, ssl=tls, process_request=process_request,
                                ping_interval=None, max_size=None, compression=None):
        say("LISTENING")
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
