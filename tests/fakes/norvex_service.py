#!/usr/bin/env python3
"""Fake Norvex service for tests: HTTPS on 127.0.0.1 (port 0) with a CA made at start-up.

Usage: norvex_service.py DIR   -> writes DIR/ca.pem, prints "READY <port>" and serves until stdin closes.

Control (not logged), JSON bodies:
  POST /__control/inject  {"path": "/api/desktop/account", "replies": [REPLY, ...]}  queued, one per request
  POST /__control/state   partial state to merge (users, tokens, twoFactorCode, ...)
  GET  /__control/state   the whole state
  GET  /__control/log     every request as {"method","path","headers","body"}
  POST /__control/reset   empty log and injections
REPLY: {"status": 200, "json": VALUE} | {"status": 500, "body": "text"} | {"status": 200, "size": N}
       | {"status": 302, "headers": {"Location": "..."}} | {"status": 200, "declare": N, "body": "..."}  (cut)
       | {"noLength": true, ...} body up to the close | {"stall": SECONDS} before the reply | {"stallBody": SECONDS} after the headers
       | {"bodyBase64": "..."} binary body | {"chunks": ["..", ..], "gate": true} chunked; after the first chunk
         waits for POST /__control/release (at most 120 s)
       | {"hold": true, ...} logs the request, then waits for POST /__control/release {"path": PATH} (at most
         120 s) before anything else
"""
import base64
import json
import os
import secrets
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

LOCK = threading.Lock()
RELEASE = threading.Event()
HELD = {}  # path -> Event of the replies held for it
# Only bounds a test that never releases; a test's own waits are shorter.
RELEASE_LIMIT = 120
LOG = []
INJECT = {}
STATE = {
    "users": {"alice": {"password": "correct horse battery", "id": "user-1", "twoFactor": False}},
    "twoFactorCode": "123456",
    "tokens": {},          # access token -> user id
    "challenges": {},      # challenge id -> user id
    "account": {"balanceUsd": 12.5, "usedUsd": 3, "requestCount": 7, "quotaPerUnit": 500000},
    "modelsVersion": "a" * 64,
    "models": [{"id": "norvex-large", "name": "Norvex Large", "protocols": ["openai", "anthropic"]}],
    "usageTotal": 3,
    "catalog": {"models": [{"id": "norvex-large"}]},
    "defaultUser": "user-1",
    "issued": [],          # every token and challenge id handed out, for secret scans
}


def make_ca(folder):
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    ca_key, ca, key, csr, crt = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "srv.key", "srv.csr", "srv.pem"))
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Norvex Test CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
        "-days", "2", "-extfile", ext)
    return crt, key


def new_token():
    return "tok_" + secrets.token_urlsafe(24)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def send_raw(self, status, body, headers=None, declare=None, stall_body=0, no_length=False):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if not no_length:
            self.send_header("Content-Length", str(declare if declare is not None else len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        if stall_body:
            time.sleep(stall_body)
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def send_json(self, status, value):
        self.send_raw(status, json.dumps(value).encode(), {"Content-Type": "application/json"})

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        if url.path.startswith("/__control/"):
            return self.control(method, url.path, body)
        entry = {"method": method, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace") if body else None}
        with LOCK:
            LOG.append(entry)
            queue = INJECT.get(url.path)
            reply = queue.pop(0) if queue else None
            # Made before the log shows the request, so a release that follows it always finds the hold.
            held = HELD.setdefault(url.path, threading.Event()) if reply and reply.get("hold") else None
        if held is not None:
            held.wait(RELEASE_LIMIT)
        if reply is not None:
            return self.injected(reply)
        self.serve(method, url, body)

    def send_chunks(self, status, chunks, headers, gate):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for i, chunk in enumerate(chunks):
            data = chunk.encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
            if i == 0 and gate:
                RELEASE.wait(RELEASE_LIMIT)
                RELEASE.clear()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    def injected(self, r):
        if r.get("stall"):
            time.sleep(r["stall"])
        status = r.get("status", 200)
        if "chunks" in r:
            return self.send_chunks(status, r["chunks"], r.get("headers"), r.get("gate", False))
        if "bodyBase64" in r:
            return self.send_raw(status, base64.b64decode(r["bodyBase64"]), r.get("headers"))
        if "size" in r:
            n = r["size"]
            body = b'{"x":"' + b"a" * (n - 8) + b'"}'
            assert len(body) == n
        elif "json" in r:
            body = json.dumps(r["json"]).encode()
        else:
            body = r.get("body", "").encode()
        self.send_raw(status, body, r.get("headers"), r.get("declare"), r.get("stallBody", 0), r.get("noLength", False))

    def bearer_user(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        with LOCK:
            return STATE["tokens"].get(auth[7:])

    def issue(self, user):
        token = new_token()
        with LOCK:
            STATE["tokens"][token] = user
            STATE["issued"].append(token)
        return {"accessToken": token}

    def serve(self, method, url, raw):
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = None
        p = url.path
        site = "https://127.0.0.1:%d" % self.server.server_address[1]
        if p == "/api/desktop/auth/start" and method == "POST":
            code = "USER-" + secrets.token_hex(3).upper()
            return self.send_json(200, {"deviceCode": "dev_" + secrets.token_urlsafe(24),
                                        "verificationUri": site + "/desktop/authorize?userCode=" + code,
                                        "userCode": code, "expiresIn": 600, "interval": 1})
        if p == "/api/desktop/auth/token" and method == "POST":
            return self.send_json(200, self.issue(STATE["defaultUser"]))
        if p == "/api/desktop/auth/password" and method == "POST":
            user = STATE["users"].get((body or {}).get("username"))
            if not user or user["password"] != body.get("password"):
                return self.send_json(401, {"error": "invalid_credentials"})
            if user.get("twoFactor"):
                cid = "chal_" + secrets.token_urlsafe(24)
                with LOCK:
                    STATE["challenges"][cid] = user["id"]
                    STATE["issued"].append(cid)
                return self.send_json(200, {"status": "two_factor_required", "challengeId": cid, "expiresIn": 300})
            return self.send_json(200, self.issue(user["id"]))
        if p == "/api/desktop/auth/two-factor" and method == "POST":
            uid = STATE["challenges"].get((body or {}).get("challengeId"))
            if uid is None:
                return self.send_json(400, {"error": "invalid_grant"})
            if body.get("code") != STATE["twoFactorCode"]:
                return self.send_json(400, {"error": "invalid_two_factor"})
            return self.send_json(200, self.issue(uid))
        if p in ("/api/desktop/auth/register", "/api/desktop/auth/verification") and method == "POST":
            return self.send_json(200, {"success": True})
        if p == "/api/desktop/auth/logout" and method == "POST":
            auth = self.headers.get("Authorization") or ""
            with LOCK:
                STATE["tokens"].pop(auth[7:], None)
            return self.send_json(200, {"revoked": True})
        if p == "/api/desktop/model-catalog" and method == "GET":
            return self.send_json(200, STATE["catalog"])
        uid = self.bearer_user()
        if uid is None:
            return self.send_raw(401, b"")
        if p == "/api/desktop/account" and method == "GET":
            user = {"id": uid, "username": uid, "displayName": "User " + uid, "email": uid + "@example.com"}
            return self.send_json(200, dict({"user": user}, **STATE["account"]))
        if p == "/api/desktop/models" and method == "GET":
            version = parse_qs(url.query).get("version", [None])[0]
            if version == STATE["modelsVersion"]:
                return self.send_json(200, {"notModified": True, "version": version})
            return self.send_json(200, {"models": STATE["models"], "version": STATE["modelsVersion"]})
        if p == "/api/desktop/usage" and method == "GET":
            q = parse_qs(url.query)
            page, size = int(q["page"][0]), int(q["pageSize"][0])
            # Newest first and dated from now, so the overview's recent days hold them.
            now = int(time.time())
            items = [{"id": "u%d" % i, "createdAt": now - i * 5400, "model": "norvex-large", "source": "codex",
                      "amountUsd": 0.01, "inputTokens": 10, "outputTokens": 5}
                     for i in range((page - 1) * size, min(page * size, STATE["usageTotal"]))]
            return self.send_json(200, {"items": items, "total": STATE["usageTotal"], "page": page, "pageSize": size})
        if p == "/api/desktop/integration" and method == "POST":
            b = body or {}
            # A test may name the grant's base URL per protocol in the state; otherwise the OpenAI form.
            base = STATE.get("integrationBaseUrls", {}).get(b.get("protocol"), "https://127.0.0.1/v1")
            return self.send_json(200, {"baseUrl": base, "apiKey": "key_" + secrets.token_urlsafe(24),
                                        "modelId": b.get("modelId"), "modelIds": b.get("modelIds", []),
                                        "clientType": b.get("clientType")})
        return self.send_json(404, {"error": "not_found"})

    def control(self, method, path, raw):
        body = json.loads(raw) if raw else None
        if path == "/__control/release":
            if body and "path" in body:
                with LOCK:
                    held = HELD.pop(body["path"], None)
                if held is not None:
                    held.set()
            else:
                RELEASE.set()
            return self.send_raw(200, b"null", {"Content-Type": "application/json"})
        with LOCK:
            if path == "/__control/inject":
                INJECT.setdefault(body["path"], []).extend(body["replies"])
                out = None
            elif path == "/__control/state" and method == "POST":
                STATE.update(body)
                out = None
            elif path == "/__control/state":
                out = STATE
            elif path == "/__control/log":
                out = LOG
            elif path == "/__control/reset":
                LOG.clear()
                INJECT.clear()
                out = None
            else:
                out = {"error": "unknown control"}
            data = json.dumps(out).encode()
        self.send_raw(200, data, {"Content-Type": "application/json"})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early (size caps, aborts) are expected

    def finish_request(self, request, client_address):
        # TLS handshake per connection thread, so one stalled client never blocks the others.
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def serve(folder, handler):
    """Serves HTTPS with `handler` under a CA made in `folder`, prints READY, ends when stdin closes."""
    crt, key = make_ca(folder)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    server = Server(("127.0.0.1", 0), handler)
    server.tls = ctx
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


def main():
    serve(sys.argv[1], Handler)


if __name__ == "__main__":
    main()
