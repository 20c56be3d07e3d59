#!/usr/bin/env python3
"""Logging model API for the real-client run: HTTPS on 127.0.0.1 (port 0) with a CA made at start-up.

Usage: api_server.py DIR   -> writes DIR/ca.pem, prints "READY <port>" and serves until stdin closes.

Every request is logged and answered with the smallest valid reply of its protocol (Anthropic messages,
OpenAI chat completions and responses, Gemini generateContent), streamed when the request asks for it;
one request is what the run checks, not a conversation.
Control (not logged): GET /__control/log -> [{"method","path","headers","body"}], POST /__control/reset.
"""
import json
import os
import sys
import threading
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
import norvex_service  # noqa: E402  (its HTTPS server and CA)

LOCK = threading.Lock()
LOG = []
TEXT = "ok"
USAGE_OPENAI = {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}


def sse(events):
    """Server-sent events from (name or None, value) pairs."""
    out = []
    for name, value in events:
        data = value if isinstance(value, str) else json.dumps(value)
        out.append(("event: %s\n" % name if name else "") + "data: %s\n\n" % data)
    return "".join(out).encode()


def anthropic(model, stream):
    message = {"id": "msg_1", "type": "message", "role": "assistant", "model": model, "stop_sequence": None,
               "usage": {"input_tokens": 1, "output_tokens": 1}}
    if not stream:
        return dict(message, content=[{"type": "text", "text": TEXT}], stop_reason="end_turn")
    return [
        ("message_start", {"type": "message_start", "message": dict(message, content=[], stop_reason=None)}),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": TEXT}}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                           "usage": {"output_tokens": 1}}),
        ("message_stop", {"type": "message_stop"}),
    ]


def chat(model, stream):
    base = {"id": "chatcmpl-1", "created": 1700000000, "model": model}
    if not stream:
        return dict(base, object="chat.completion", usage=USAGE_OPENAI, choices=[
            {"index": 0, "message": {"role": "assistant", "content": TEXT}, "finish_reason": "stop"}])
    chunk = dict(base, object="chat.completion.chunk")
    return [
        (None, dict(chunk, choices=[{"index": 0, "delta": {"role": "assistant", "content": TEXT}, "finish_reason": None}])),
        (None, dict(chunk, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}], usage=USAGE_OPENAI)),
        (None, "[DONE]"),
    ]


def responses(model, stream):
    item = {"id": "msg_1", "type": "message", "role": "assistant", "status": "completed",
            "content": [{"type": "output_text", "text": TEXT, "annotations": []}]}
    usage = {"input_tokens": 1, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 1,
             "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 2}
    done = {"id": "resp_1", "object": "response", "created_at": 1700000000, "model": model, "status": "completed",
            "output": [item], "usage": usage}
    if not stream:
        return done
    return [
        ("response.created", {"type": "response.created", "response": dict(done, status="in_progress", output=[], usage=None)}),
        ("response.output_item.added", {"type": "response.output_item.added", "output_index": 0, "item": dict(item, content=[], status="in_progress")}),
        ("response.output_text.delta", {"type": "response.output_text.delta", "item_id": "msg_1", "output_index": 0,
                                        "content_index": 0, "delta": TEXT}),
        ("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}),
        ("response.completed", {"type": "response.completed", "response": done}),
    ]


def gemini(model, stream):
    reply = {"candidates": [{"content": {"role": "model", "parts": [{"text": TEXT}]}, "finishReason": "STOP", "index": 0}],
             "usageMetadata": {"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 2},
             "modelVersion": model}
    return [(None, reply)] if stream else reply


def model_list(path):
    if path.startswith("/v1beta/"):
        return {"models": [{"name": "models/norvex", "supportedGenerationMethods": ["generateContent"]}]}
    return {"object": "list", "data": [], "has_more": False}


class Handler(norvex_service.Handler):
    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        if url.path.startswith("/__control/"):
            with LOCK:
                out = list(LOG) if url.path == "/__control/log" else None
                if url.path == "/__control/reset":
                    LOG.clear()
            return self.send_json(200, out)
        with LOCK:
            LOG.append({"method": method, "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()},
                        "body": raw.decode("utf-8", "replace") if raw else None})
        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            body = {}
        if not isinstance(body, dict):
            body = {}
        model = str(body.get("model", ""))
        stream = body.get("stream") is True
        p = url.path
        if method == "GET" and p.rstrip("/").endswith("/models"):
            return self.send_json(200, model_list(p))
        if method != "POST":
            return self.send_json(404, {"error": {"message": "not found"}})
        if p.endswith("/messages/count_tokens"):
            return self.send_json(200, {"input_tokens": 1})
        if p.endswith("/messages"):
            return self.reply(anthropic(model, stream), stream)
        if p.endswith("/chat/completions"):
            return self.reply(chat(model, stream), stream)
        if p.endswith("/responses"):
            return self.reply(responses(model, stream), stream)
        if ":" in p and "/models/" in p:
            name, action = p.rsplit("/models/", 1)[1].split(":", 1)
            if action == "countTokens":
                return self.send_json(200, {"totalTokens": 1})
            if action in ("generateContent", "streamGenerateContent"):
                streaming = action == "streamGenerateContent"
                return self.reply(gemini(name, streaming), streaming)
        return self.send_json(404, {"error": {"message": "not found"}})

    def reply(self, value, stream):
        if stream:
            return self.send_raw(200, sse(value), {"Content-Type": "text/event-stream", "Cache-Control": "no-cache"})
        return self.send_json(200, value)


if __name__ == "__main__":
    norvex_service.serve(sys.argv[1], Handler)
