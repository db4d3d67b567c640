#!/usr/bin/env python3
"""Local HTTPS server for the report sender tests.

    https_server.py CERT KEY PORT_FILE LOG_FILE

Listens on 127.0.0.1 (a free port, written to PORT_FILE once ready). The
path chooses the replies: /r/<reply>,<reply>,.../anything gives the n-th
request to that path the n-th reply (the last one repeats):
  ok        200 {"accepted": <events in the body>, "duplicates": 0}
  acc3      201 {"accepted": 3}
  junk      200 with a body that is not JSON
  <status>  that status with an empty object (400, 413, 500, 503, ...)
  503ra<N>  503 with "Retry-After: N"
  503date   503 with a Retry-After in HTTP-date form
  302       302 with "Location: /r/ok" (a client must not follow it)
Every request is logged to LOG_FILE as one JSON line.
"""
import http.server
import json
import os
import ssl
import sys
import threading

cert, key, port_file, log_file = sys.argv[1:5]
counts = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length)
        try:
            events = len(json.loads(body).get("events", []))
        except Exception:
            events = -1
        parts = self.path.split("/")
        spec = parts[2].split(",") if len(parts) > 2 and parts[1] == "r" else ["ok"]
        with lock:
            n = counts.get(self.path, 0)
            counts[self.path] = n + 1
            with open(log_file, "a") as log:
                log.write(json.dumps({
                    "path": self.path, "events": events,
                    "user_agent": self.headers.get("user-agent"),
                    "content_type": self.headers.get("content-type"),
                    "accept": self.headers.get("accept")}) + "\n")
        reply = spec[min(n, len(spec) - 1)]
        headers = {}
        if reply == "ok":
            status, text = 200, json.dumps({"accepted": events, "duplicates": 0})
        elif reply == "acc3":
            status, text = 201, '{"accepted": 3}'
        elif reply == "junk":
            status, text = 200, "thanks!"
        elif reply.startswith("503ra"):
            status, text = 503, "{}"
            headers["Retry-After"] = reply[5:]
        elif reply == "503date":
            status, text = 503, "{}"
            headers["Retry-After"] = "Wed, 21 Oct 2015 07:28:00 GMT"
        elif reply == "302":
            status, text = 302, ""
            headers["Location"] = "/r/ok"
        else:
            status, text = int(reply), "{}"
        data = text.encode()
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def watch_parent(parent):
    # Ends with the test process, even when that one crashed; and never
    # outlives a test run by much.
    import time
    for _ in range(1200):
        if os.getppid() != parent:
            break
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, port_file)
server.serve_forever()
