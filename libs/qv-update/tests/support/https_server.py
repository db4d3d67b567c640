"""Local HTTPS server for the updater's tests.

Makes a certificate authority and a server certificate for 127.0.0.1 and
localhost with openssl in a fresh folder, listens on loopback ports chosen
by the system and prints one JSON line: {"port", "plain_port", "silent_port",
"ca"}. Routes misbehave on purpose (see Handler). Runs until killed.
"""
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

root = sys.argv[1]
work = tempfile.mkdtemp(prefix="qv-https-", dir=sys.argv[2])


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=qv-test-ca",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
openssl("req", *ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost")
with open(os.path.join(work, "ext.cnf"), "w") as f:
    f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "srv.pem",
        "-days", "2", "-extfile", "ext.cnf")

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(work, "srv.pem"), os.path.join(work, "srv.key"))
ports = {}


class Handler(http.server.BaseHTTPRequestHandler):
    """GET routes:
    /files/NAME          the file under root
    /long/NAME, /short/NAME   the file with one byte more, one byte less
    /status/CODE         that status
    /big/N               N bytes
    /headers             the request headers as JSON
    /stall-head          reads the request, never answers
    /stall-body/NAME     head and half of the file, then nothing
    /trickle/N           N bytes announced, one every 50 ms
    /redirect/PATH       302 to https://localhost:PORT/PATH
    /redirect-http/PATH  302 to http://127.0.0.1:PLAIN/PATH
    """

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, length=None):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def file(self, name):
        with open(os.path.join(root, name), "rb") as f:
            return f.read()

    def do_GET(self):
        parts = self.path.split("/", 2)
        route = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        try:
            if route == "files":
                self.send(200, self.file(arg))
            elif route == "long":
                self.send(200, self.file(arg) + b"!")
            elif route == "short":
                self.send(200, self.file(arg)[:-1])
            elif route == "status":
                self.send(int(arg), b"no")
            elif route == "big":
                self.send(200, b"x" * int(arg))
            elif route == "headers":
                self.send(200, json.dumps({k.lower(): v for k, v in self.headers.items()}).encode())
            elif route == "stall-head":
                time.sleep(60)
            elif route == "stall-body":
                data = self.file(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                time.sleep(60)
            elif route == "trickle":
                n = int(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(n))
                self.end_headers()
                for _ in range(n):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.05)
            elif route == "redirect":
                self.send_response(302)
                self.send_header("Location", "https://localhost:%d/%s" % (ports["port"], arg))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif route == "redirect-http":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/%s" % (ports["plain_port"], arg))
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send(404, b"no")
        except FileNotFoundError:
            self.send(404, b"no")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The handshake runs on the request's thread, so that a silent client
        # never holds up the others.
        try:
            request = ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


class PlainServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


tls = TlsServer(("127.0.0.1", 0), Handler)
plain = PlainServer(("127.0.0.1", 0), Handler)
silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(16)
ports.update(port=tls.server_address[1], plain_port=plain.server_address[1], silent_port=silent.getsockname()[1])
held = []


def hold():
    # Accepts connections and never says a word (no TLS handshake).
    while True:
        conn, _ = silent.accept()
        held.append(conn)


threading.Thread(target=hold, daemon=True).start()
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(json.dumps(dict(ports, ca=os.path.join(work, "ca.pem"))), flush=True)
tls.serve_forever()
