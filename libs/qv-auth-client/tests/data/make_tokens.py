"""Writes the ID-token cases of the verifier test as JSON: tokens made with
PyJWT (and a few hand-made signatures), the key sets to check them against
and the expected outcome ("ok" or the error text)."""
import base64
import json
import sys

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

NOW = 1800000000
ISS = "https://id.example.test"
AUD = "quorvex-desktop"
L = 2**252 + 27742317777372353535851937790883648493

b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
key = ed25519.Ed25519PrivateKey.generate()
other = ed25519.Ed25519PrivateKey.generate()
raw = lambda k: k.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
jwk = lambda k, kid, **extra: dict({"kty": "OKP", "crv": "Ed25519", "kid": kid, "x": b64(raw(k))}, **extra)
one = {"keys": [jwk(key, "k1", use="sig")]}
two = {"keys": [jwk(key, "k1"), jwk(other, "k2")]}
IDENTITY = bytes([1]) + bytes(31)  # a small-order point


def claims(**over):
    c = {"iss": ISS, "aud": AUD, "sub": "user-1", "iat": NOW - 10, "exp": NOW + 600, "nonce": "n-1"}
    for k, v in over.items():
        if v is DROP:
            c.pop(k, None)
        else:
            c[k] = v
    return c


DROP = object()


def tok(c=None, headers=None, k=key, alg="EdDSA"):
    h = {"kid": "k1"}
    h.update(headers or {})
    if alg == "EdDSA" and ("alg" in h or not isinstance(h["kid"], str)):
        return manual(h, c or claims(), k)
    return jwt.encode(c or claims(), k if alg == "EdDSA" else "secret-secret-secret-secret-3232", algorithm=alg,
                      headers=h)


def manual(header, body, k):
    """A token whose header PyJWT refuses to write, signed by hand."""
    h = {"alg": "EdDSA", "typ": "JWT"}
    h.update({n: v for n, v in header.items() if not (n == "kid" and v is None)})
    part = b64(json.dumps(h).encode()) + "." + b64(json.dumps(body).encode())
    return part + "." + b64(k.sign(part.encode()))


def resign(token, sig):
    head, body, _ = token.split(".")
    return head + "." + body + "." + b64(sig)


def small_order_r(token, k):
    """R = the identity point and S = H(R, A, M) * a: the cofactorless
    equation [S]B = R + [H]A holds, but R is of small order."""
    import hashlib
    head, body, _ = token.split(".")
    msg = (head + "." + body).encode()
    seed = k.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
    h = hashlib.sha512(seed).digest()
    a = int.from_bytes(h[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    r = IDENTITY
    hk = int.from_bytes(hashlib.sha512(r + raw(k) + msg).digest(), "little") % L
    return resign(token, r + ((hk * a) % L).to_bytes(32, "little"))


good = tok()
sig = base64.urlsafe_b64decode(good.split(".")[2] + "==")
s_plus_l = (int.from_bytes(sig[32:], "little") + L).to_bytes(32, "little")

cases = []


def case(name, token, expect, keys=one, nonce="n-1"):
    cases.append({"name": name, "token": token, "expect": expect, "jwks": keys, "nonce": nonce})


case("valid", good, "ok")
case("alg RS-style name", tok(headers={"alg": "RS256"}), "unsupported alg")
case("alg HS256", tok(alg="HS256"), "unsupported alg")
case("alg none", jwt.encode(claims(), None, algorithm="none"), "unsupported alg")
case("alg eddsa lower case", tok(headers={"alg": "eddsa"}), "unsupported alg")
case("crit list", tok(headers={"crit": ["exp"]}), "unsupported crit header")
case("crit null", tok(headers={"crit": None}), "unsupported crit header")
case("kid unknown", tok(headers={"kid": "k9"}), "unknown signing key")
case("no kid, two usable keys", tok(headers={"kid": None}), "unknown signing key", keys=two)
case("kid names second key", tok(headers={"kid": "k2"}, k=other), "ok", keys=two)
case("kid not a string, one key", tok(headers={"kid": 7}), "ok")
case("key for encryption only", good, "unknown signing key", keys={"keys": [jwk(key, "k1", use="enc")]})
case("key of type EC", good, "unknown signing key", keys={"keys": [dict(jwk(key, "k1"), kty="EC")]})
case("key on X25519", good, "unknown signing key", keys={"keys": [dict(jwk(key, "k1"), crv="X25519")]})
case("key of 31 bytes", good, "unknown signing key", keys={"keys": [dict(jwk(key, "k1"), x=b64(raw(key)[:31]))]})
case("key of 33 bytes", good, "unknown signing key", keys={"keys": [dict(jwk(key, "k1"), x=b64(raw(key) + b"\0"))]})
case("small-order key, forged signature", resign(good, IDENTITY + bytes(32)), "unknown signing key",
     keys={"keys": [dict(jwk(key, "k1"), x=b64(IDENTITY))]})
case("small-order R", resign(good, IDENTITY + bytes(32)), "bad signature")
case("small-order R satisfying the equation", small_order_r(good, key), "bad signature")
case("non-canonical S (S + L)", resign(good, sig[:32] + s_plus_l), "bad signature")
case("signature of another key", tok(k=other), "bad signature")
case("empty signature", good.rsplit(".", 1)[0] + ".", "bad signature")
case("empty payload segment", good.split(".")[0] + ".." + good.split(".")[2], "malformed token")
case("three dots", good + ".x", "malformed token")
case("iss other", tok(claims(iss=ISS + "/")), "issuer mismatch")
case("aud list holding the client", tok(claims(aud=["other", AUD, 5])), "ok")
case("aud other", tok(claims(aud="other")), "audience mismatch")
case("aud missing", tok(claims(aud=DROP)), "audience mismatch")
case("azp other party", tok(claims(azp="other")), "audience mismatch")
case("azp the client", tok(claims(azp=AUD)), "ok")
case("nonce missing", tok(claims(nonce=DROP)), "nonce mismatch")
case("nonce other", tok(claims(nonce="n-2")), "nonce mismatch")
case("nonce missing, none expected", tok(claims(nonce=DROP)), "ok", nonce=None)
case("exp now-299", tok(claims(exp=NOW - 299)), "ok")
case("exp now-300", tok(claims(exp=NOW - 300)), "token expired")
case("exp as string", tok(claims(exp=str(NOW + 600))), "missing claim")
case("exp negative", tok(claims(exp=-5)), "missing claim")
case("exp missing", tok(claims(exp=DROP)), "missing claim")
case("iat now+300", tok(claims(iat=NOW + 300)), "ok")
case("iat now+301", tok(claims(iat=NOW + 301)), "token issued in the future")
case("iat as string", tok(claims(iat="soon")), "ok")
case("sub empty", tok(claims(sub="")), "missing claim")
case("sub a number", tok(claims(sub=12)), "missing claim")

json.dump({"now": NOW, "issuer": ISS, "audience": AUD, "cases": cases}, sys.stdout)
