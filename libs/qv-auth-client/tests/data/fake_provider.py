"""A fake OpenID Connect provider over loopback HTTPS for the sign-in tests.

Makes a per-run test CA and a server certificate for 127.0.0.1, writes the
CA to DIR/ca.pem, prints the port on the first line of standard output and
serves until standard input closes; with --plain it serves plain HTTP (for a
program that trusts only the system's roots: the client allows plain HTTP
on loopback only). It checks the PKCE verifier, signs ID
tokens with Ed25519 (PyJWT), rotates refresh tokens and records every
request; POST /_control (form fields holding JSON values) changes its behaviour, GET /_log returns the record.
"""
import base64
import datetime
import hashlib
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.oid import NameOID
import ipaddress

out_dir = sys.argv[1]
plain = "--plain" in sys.argv[2:]


def make_certs():
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "qv test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(minutes=5))
          .not_valid_after(now + datetime.timedelta(hours=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .add_extension(x509.KeyUsage(True, False, False, False, False, True, True, False, False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(hours=2))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    with open(os.path.join(out_dir, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(pem))
    with open(os.path.join(out_dir, "server.pem"), "wb") as f:
        f.write(cert.public_bytes(pem))
        f.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))


make_certs()
signing_key = ed25519.Ed25519PrivateKey.generate()
raw_pub = signing_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()

lock = threading.Lock()
config = {
    "expires_in": 3600, "rotate": True, "refresh_mode": "ok", "refresh_id_token": "same",
    "me_name": "Ada Lovelace", "me_sub": None, "revoke_status": 200, "discovery_status": 200,
    "authorize_error": None, "token_status": None, "id_token_sub": None, "kid": "k1", "jwks_status": 200, "jwks_body": None, "me_status": 200, "code_refresh": True,
}
codes = {}       # code -> request facts
refresh = set()  # valid refresh tokens
access = set()   # valid access tokens
log = []
issuer = None
SUB = "user-1"


def id_token(nonce=None, sub=None):
    now = int(time.time())
    claims = {"iss": issuer, "aud": "quorvex-desktop", "sub": sub or SUB, "iat": now, "exp": now + 600}
    if nonce is not None:
        claims["nonce"] = nonce
    return jwt.encode(claims, signing_key, algorithm="EdDSA", headers={"kid": config["kid"]})


def new_tokens():
    a, r = "at-" + secrets.token_urlsafe(12), "rt-" + secrets.token_urlsafe(12)
    access.add(a)
    refresh.add(r)
    return a, r


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=()):
        data = body if isinstance(body, bytes) else (json.dumps(body) if not isinstance(body, str) else body).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def record(self, form=None):
        u = urllib.parse.urlsplit(self.path)
        with lock:
            log.append({"method": self.command, "path": u.path, "query": u.query, "form": form or [],
                        "headers": {k.lower(): v for k, v in self.headers.items()}})

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
        if u.path == "/_log":
            with lock:
                return self.reply(200, log)
        self.record()
        if u.path == "/.well-known/openid-configuration":
            with lock:
                st = config["discovery_status"]
            return self.reply(st, {"issuer": issuer, "authorization_endpoint": issuer + "/authorize",
                                   "token_endpoint": issuer + "/token", "revocation_endpoint": issuer + "/revoke",
                                   "jwks_uri": issuer + "/jwks"})
        if u.path == "/authorize":
            redirect = q.get("redirect_uri", "")
            if (q.get("client_id") != "quorvex-desktop" or not redirect.startswith("http://127.0.0.1:")
                    or q.get("code_challenge_method") != "S256" or q.get("response_type") != "code"):
                return self.reply(400, {"error": "invalid_request"})
            with lock:
                err = config["authorize_error"]
            if err:
                params = {"error": err, "state": q.get("state", ""), "iss": issuer}
            else:
                code = "c-" + secrets.token_urlsafe(12)
                with lock:
                    codes[code] = {"challenge": q.get("code_challenge"), "nonce": q.get("nonce"),
                                   "redirect_uri": redirect}
                params = {"code": code, "state": q.get("state", ""), "iss": issuer}
            loc = redirect + "?" + urllib.parse.urlencode(params)
            return self.reply(302, "", "text/plain", [("Location", loc)])
        if u.path == "/jwks":
            with lock:
                st, body = config["jwks_status"], config["jwks_body"]
            if st != 200 or body is not None:
                return self.reply(st, body if body is not None else {"error": "unavailable"})
            return self.reply(200, {"keys": [{"kty": "OKP", "crv": "Ed25519", "kid": "k1", "jwks_status": 200, "jwks_body": None, "me_status": 200, "code_refresh": True, "use": "sig",
                                              "x": b64(raw_pub)}]})
        if u.path == "/api/v1/me":
            auth = self.headers.get("Authorization", "")
            with lock:
                ok = auth.startswith("Bearer ") and auth[7:] in access
                name, sub = config["me_name"], config["me_sub"] or SUB
            if not ok:
                return self.reply(401, {"error": "invalid_token"})
            with lock:
                st = config["me_status"]
            if st != 200:
                return self.reply(st, {"error": "unavailable"})
            return self.reply(200, {"sub": sub, "email": "ada@example.org", "name": name})
        if u.path == "/_echo":
            return self.reply(200, {"headers": {k.lower(): v for k, v in self.headers.items()}, "body": ""})
        if u.path == "/_big":
            return self.reply(200, b"a" * int(q["n"]), "text/plain")
        if u.path == "/_bytes":
            return self.reply(200, bytes.fromhex(q["hex"]), "text/plain")
        if u.path == "/_status":
            return self.reply(int(q["code"]), q.get("body", "nope"), "text/plain")
        if u.path == "/_redirect":
            return self.reply(302, "", "text/plain", [("Location", issuer + "/_echo")])
        return self.reply(404, {"error": "not_found"})

    def do_POST(self):
        u = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        if u.path == "/_control":
            with lock:
                for k, v in urllib.parse.parse_qsl(raw, keep_blank_values=True):
                    config[k] = json.loads(v)
            return self.reply(200, {})
        form = urllib.parse.parse_qsl(raw, keep_blank_values=True)
        self.record(form)
        f = dict(form)
        if u.path == "/_echo":
            return self.reply(200, {"headers": {k.lower(): v for k, v in self.headers.items()}, "body": raw})
        if u.path == "/token":
            with lock:
                forced = config["token_status"]
            if forced:
                return self.reply(forced, {"error": "temporarily_unavailable"})
            if f.get("client_id") != "quorvex-desktop":
                return self.reply(400, {"error": "invalid_client"})
            if f.get("grant_type") == "authorization_code":
                with lock:
                    facts = codes.pop(f.get("code", ""), None)
                if not facts or facts["redirect_uri"] != f.get("redirect_uri"):
                    return self.reply(400, {"error": "invalid_grant"})
                verifier = f.get("code_verifier", "")
                if b64(hashlib.sha256(verifier.encode()).digest()) != facts["challenge"]:
                    return self.reply(400, {"error": "invalid_grant", "error_description": "PKCE verifier"})
                with lock:
                    a, r = new_tokens()
                    exp, sub = config["expires_in"], config["id_token_sub"]
                body = {"access_token": a, "token_type": "Bearer", "refresh_token": r,
                        "id_token": id_token(facts["nonce"], sub)}
                if not config["code_refresh"]:
                    del body["refresh_token"]
                if exp is not None:
                    body["expires_in"] = exp
                return self.reply(200, body)
            if f.get("grant_type") == "refresh_token":
                with lock:
                    mode, rotate, idt, exp = (config["refresh_mode"], config["rotate"], config["refresh_id_token"],
                                              config["expires_in"])
                    valid = f.get("refresh_token") in refresh
                if mode == "invalid_grant" or not valid:
                    return self.reply(400, {"error": "invalid_grant"})
                if mode != "ok":
                    return self.reply(int(mode), {"error": "temporarily_unavailable"})
                with lock:
                    a = "at-" + secrets.token_urlsafe(12)
                    access.add(a)
                    body = {"access_token": a, "token_type": "Bearer"}
                    if rotate:
                        refresh.discard(f["refresh_token"])
                        r = "rt-" + secrets.token_urlsafe(12)
                        refresh.add(r)
                        body["refresh_token"] = r
                if exp is not None:
                    body["expires_in"] = exp
                if idt == "same":
                    body["id_token"] = id_token()
                elif idt == "other_sub":
                    body["id_token"] = id_token(sub="user-2")
                return self.reply(200, body)
            return self.reply(400, {"error": "unsupported_grant_type"})
        if u.path == "/revoke":
            with lock:
                refresh.discard(f.get("token"))
                st = config["revoke_status"]
            return self.reply(st, "" if st == 200 else {"error": "unavailable"})
        return self.reply(404, {"error": "not_found"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if not plain:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(out_dir, "server.pem"))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
issuer = ("http" if plain else "https") + "://127.0.0.1:%d" % port


def watch_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=watch_stdin, daemon=True).start()
print(port, flush=True)
server.serve_forever()
