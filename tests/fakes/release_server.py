#!/usr/bin/env python3
"""Fake release server for the self-update tests: HTTPS on 127.0.0.1 (port 0), test CA made at start.

Usage: release_server.py DIR   -> writes DIR/ca.pem, prints "READY <port>" and serves until stdin closes.

Every GET looks its path up in DIR/routes.json (read per request):
  {"/path": {"status": 200, "json": VALUE | "file": NAME (in DIR) | "body": TEXT,
             "headers": {...}, "noLength": true, "chunk": BYTES, "pauseMs": MS}}
"chunk" and "pauseMs" send the body in pieces with a pause between them; "holdUntil": NAME sends the first
piece, then waits until DIR/NAME exists (at most 120 s). {"redirect": LOCATION} answers "status" (302 unless
given) with that Location. Unknown paths answer 404.
Each request is appended to DIR/log.jsonl as {"path", "headers"}.
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from norvex_service import serve  # noqa: E402

FOLDER = sys.argv[1] if len(sys.argv) > 1 else "."
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOCK:
            with open(os.path.join(FOLDER, "log.jsonl"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        try:
            with open(os.path.join(FOLDER, "routes.json")) as f:
                route = json.load(f).get(self.path)
        except FileNotFoundError:
            route = None
        if route is None:
            route = {"status": 404, "body": "not found"}
        if "redirect" in route:
            route = dict(route, status=route.get("status", 302),
                         headers=dict(route.get("headers", {}), Location=route["redirect"]))
        if "json" in route:
            body = json.dumps(route["json"]).encode()
        elif "file" in route:
            with open(os.path.join(FOLDER, route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("noLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        chunk = route.get("chunk") or len(body) or 1
        for at in range(0, len(body), chunk):
            if at:
                time.sleep(route.get("pauseMs", 0) / 1000)
            self.wfile.write(body[at:at + chunk])
            self.wfile.flush()
            if at == 0 and "holdUntil" in route:
                hold_until(os.path.join(FOLDER, route["holdUntil"]))


def hold_until(path, limit=120):
    """Waits for the test to create `path`; the limit only ends a test that never does."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.01)


if __name__ == "__main__":
    serve(FOLDER, Handler)
