#!/usr/bin/env python3
"""A stand-in for the ticket service, over HTTPS on 127.0.0.1.

    ticket_server.py CERT KEY PORT_FILE LOG_FILE

The first path segment chooses the answer of every request below it
(/<answer>/api/v1/support/tickets):
  id          201 {"id": "T-1"}
  empty       200 with an empty body
  numid       200 {"id": 5}
  array       200 []
  big         200 with a 2 MiB body whose "id" would come last
  redirect    302 to /id/... (a client must not follow it)
  silent      no answer for 30 s
  <status>    that status with an empty object
Each request is logged to LOG_FILE as one JSON line: path, headers, body.
"""
import http.server
import json
import ssl
import sys
import threading
import time

cert, key, port_file, log_file = sys.argv[1:5]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            with open(log_file, "a") as log:
                log.write(json.dumps({
                    "path": self.path, "body": body,
                    "authorization": self.headers.get("authorization"),
                    "user_agent": self.headers.get("user-agent"),
                    "content_type": self.headers.get("content-type"),
                    "accept": self.headers.get("accept")}) + "\n")
        answer = self.path.split("/")[1]
        headers = {}
        if answer == "id":
            status, text = 201, '{"id": "T-1"}'
        elif answer == "empty":
            status, text = 200, ""
        elif answer == "numid":
            status, text = 200, '{"id": 5}'
        elif answer == "array":
            status, text = 200, "[]"
        elif answer == "big":
            status, text = 200, '{"pad": "' + "x" * (2 << 20) + '", "id": "T-2"}'
        elif answer == "redirect":
            status, text = 302, "{}"
            headers["Location"] = "/id/api/v1/support/tickets"
        elif answer == "silent":
            time.sleep(30)
            return
        else:
            status, text = int(answer), "{}"
        data = text.encode()
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
