#!/usr/bin/env python3
"""Stand-in for OpenCode Desktop's server program: `fake_opencode_cli.py CONTROL serve --stdio ...`.

CONTROL is a JSON file: {"log": path, "lines": [...], "url": "http://127.0.0.1:{port}/", "pid_offset": 0,
"version": "2.1.0", "code": "abc", "ignore_stdin": false}. Each event is appended to `log` as one JSON line.
"""
import base64
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

control = json.load(open(sys.argv[1]))
log_lock = threading.Lock()


def log(entry):
    with log_lock, open(control["log"], "a") as out:
        out.write(json.dumps(entry) + "\n")


log({"argv": sys.argv[2:], "env": dict(os.environ), "pid": os.getpid()})
expected_auth = "Basic " + base64.b64encode(("opencode:" + os.environ.get("OPENCODE_PASSWORD", "")).encode()).decode()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_one(self, method):
        log({"request": method + " " + self.path, "auth_ok": self.headers.get("Authorization") == expected_auth})
        if self.headers.get("Authorization") != expected_auth:
            return self.answer(401, {"error": "unauthorized"})
        if method == "GET" and self.path == "/api/info":
            return self.answer(200, {"pid": os.getpid() + control.get("pid_offset", 0), "version": control.get("version", "2.1.0")})
        if method == "POST" and self.path == "/api/pair":
            code = control.get("code", "pair-code_1")
            return self.answer(200, code if control.get("raw_body") else {"code": code})
        return self.answer(404, {"error": "not found"})

    def do_GET(self):
        self.handle_one("GET")

    def do_POST(self):
        self.handle_one("POST")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
for line in control.get("lines", []):
    print(line, flush=True)
print(json.dumps({"url": control.get("url", "http://127.0.0.1:{port}/").format(port=server.server_address[1])}), flush=True)

while sys.stdin.buffer.read(4096):
    pass
log({"stdin": "closed"})
if control.get("ignore_stdin"):
    threading.Event().wait()
os._exit(0)
