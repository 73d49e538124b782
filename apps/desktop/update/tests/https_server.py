"""The update server of the tests: HTTPS with the test's certificate on the
port it is given. What each path answers is read from a JSON file on every
request, so a test changes the server's answers between requests:
{"/path": {"status": 200, "file": "...", "extra": 0, "cut": 0,
 "location": "...", "forever": false, "stall": false}}."""

import http.server
import json
import ssl
import sys
import time


def main():
    port, cert, key, routes_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(routes_path) as f:
                routes = json.load(f)
            route = routes.get(self.path.split("?")[0])
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if route.get("stall"):
                print("stalled", flush=True)
                time.sleep(60)
                return
            self.send_response(route.get("status", 200))
            if "location" in route:
                self.send_header("Location", route["location"])
            if route.get("forever"):
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"\x7fELF" + b"x" * 65532
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    return
            body = b""
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            if route.get("cut"):
                body = body[: -route["cut"]]
            body += b"x" * route.get("extra", 0)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


main()
