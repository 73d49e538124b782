"""A fake cloud account service for the cloud client's tests: HTTPS on loopback
with a certificate of the test's own CA, answering each request from a script.

It prints one line per event on standard output, which the test reads:
  LISTENING                      ready for requests
  REQUEST {"method":..,"path":..,"headers":[[name, value], ...],"body_b64":..}

--script is a JSON list of answers, the first whose method and path match wins
(a path ending in "*" matches by prefix):
  {"method": "GET", "path": "/v1/devices", "status": 200,
   "body": "text" | "body_b64": "..." | "repeat": ["a", 1048577] (with "around": ["\"", "\""]),
   "sleep_ms": 0, "headers": {"Location": "/elsewhere"},
   "when_exists": "/tmp/..."}   (the rule counts only once the test has made that file)
A request nothing matches gets 404 with {"error":"no such route"}.
--broker is the plan of the broker's WebSocket on "/v1/connect/{id}" (see
fake_agent.py); without it that path is answered from the script like any other.
"""

import argparse
import asyncio
import base64
import json
import os
import ssl
import sys

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_agent  # noqa: E402


def say(line):
    print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--script", default="[]")
    ap.add_argument("--broker")
    args = ap.parse_args()
    script = json.loads(args.script)
    broker = json.loads(args.broker) if args.broker else None

    def matches(rule, request):
        if rule.get("method", request.method) != request.method:
            return False
        if "when_exists" in rule and not os.path.exists(rule["when_exists"]):
            return False
        path = rule.get("path", "*")
        if path.endswith("*"):
            return request.path_qs.startswith(path[:-1])
        return request.path_qs == path

    async def handle(request):
        if broker is not None and "/v1/connect/" in request.path:
            return await fake_agent.serve(request, broker, say)
        body = await request.read()
        say("REQUEST " + json.dumps({
            "method": request.method,
            "path": request.path_qs,
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
            "body_b64": base64.b64encode(body).decode(),
        }))
        for rule in script:
            if not matches(rule, request):
                continue
            if rule.get("sleep_ms"):
                await asyncio.sleep(rule["sleep_ms"] / 1000)
            if "body_b64" in rule:
                payload = base64.b64decode(rule["body_b64"])
            elif "repeat" in rule:
                before, after = rule.get("around", ["", ""])
                payload = before.encode() + rule["repeat"][0].encode() * rule["repeat"][1] + after.encode()
            else:
                payload = rule.get("body", "").encode()
            return web.Response(status=rule.get("status", 200), body=payload,
                                headers={"Content-Type": "application/json", **rule.get("headers", {})})
        return web.Response(status=404, body=b'{"error":"no such route"}', content_type="application/json")

    app = web.Application(client_max_size=4 << 20)
    app.router.add_route("*", "/{tail:.*}", handle)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    async def run():
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", args.port, ssl_context=context)
        await site.start()
        say("LISTENING")
        await asyncio.Event().wait()

    asyncio.run(run())


if __name__ == "__main__":
    main()
