#!/usr/bin/env python3
"""Writes tests/protocol/data/crypto_vectors.json: key pairs and sealed texts
made with Python's `cryptography` package, an implementation independent of
the OpenSSL code the program uses, so the tests prove the two agree on the
key texts, the key derivation and the sealed-message layout.

The output is deterministic (every scalar and nonce comes from a fixed seed),
so running it again reproduces the committed file byte for byte.

With --verify FILE..., it instead opens the texts that a build of the
program sealed (tests/protocol/data/sealed_by_*.json, see tools/gen_cross_sealed)
with the same independent implementation, and fails if any does not open to
its plaintext.

Usage: tools/gen_crypto_vectors.py [output-path]
       tools/gen_crypto_vectors.py --verify FILE...
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
INFO = b"korvane-e2e-v1"
SEED = b"korvane crypto vectors v1"


class Drbg:
    """SHA-256 in counter mode: reproducible bytes for scalars and nonces."""

    def __init__(self, seed):
        self.seed = seed
        self.counter = 0

    def bytes(self, n):
        out = b""
        while len(out) < n:
            out += hashlib.sha256(self.seed + self.counter.to_bytes(8, "big")).digest()
            self.counter += 1
        return out[:n]

    def scalar(self):
        while True:
            k = int.from_bytes(self.bytes(32), "big")
            if 1 <= k < ORDER:
                return k


def b64(data):
    return base64.b64encode(data).decode("ascii")


def private_key(k):
    return ec.derive_private_key(k, ec.SECP256R1())


def public_bytes(priv):
    return priv.public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint
    )


def derive(shared):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=INFO).derive(shared)


def seal(drbg, recipient_pub, plaintext):
    eph_k = drbg.scalar()
    eph = private_key(eph_k)
    shared = eph.exchange(ec.ECDH(), recipient_pub)
    key = derive(shared)
    nonce = drbg.bytes(12)
    body = AESGCM(key).encrypt(nonce, plaintext, None)  # ciphertext || tag
    sealed = public_bytes(eph) + nonce + body
    return {
        "sealed": b64(sealed),
        "ephemeral_private": b64(eph_k.to_bytes(32, "big")),
        "shared_secret": shared.hex(),
        "key": key.hex(),
    }


def open_sealed(priv, sealed_b64):
    sealed = base64.b64decode(sealed_b64, validate=True)
    eph = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), sealed[:65])
    key = derive(priv.exchange(ec.ECDH(), eph))
    return AESGCM(key).decrypt(sealed[65:77], sealed[77:], None)


def verify(root, paths):
    with open(os.path.join(root, "tests", "protocol", "data", "crypto_vectors.json"), encoding="utf-8") as f:
        keys = json.load(f)["keys"]
    for path in paths:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        k = int.from_bytes(base64.b64decode(keys[doc["recipient"]]["private"]), "big")
        priv = private_key(k)
        for i, t in enumerate(doc["texts"]):
            sealed = base64.b64decode(t["sealed"])
            if len(sealed) != 93 + len(base64.b64decode(t["plaintext_b64"])):
                sys.exit("%s: text %d: wrong sealed length" % (path, i))
            if open_sealed(priv, t["sealed"]) != base64.b64decode(t["plaintext_b64"]):
                sys.exit("%s: text %d: wrong plaintext" % (path, i))
        print("verified", path, "(%d texts sealed by %s)" % (len(doc["texts"]), doc["written_by"]))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if len(sys.argv) > 1 and sys.argv[1] == "--verify":
        verify(root, sys.argv[2:])
        return
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "tests", "protocol", "data", "crypto_vectors.json")
    drbg = Drbg(SEED)

    # The smallest and largest valid scalars, then ordinary random ones.
    scalars = [1, ORDER - 1] + [drbg.scalar() for _ in range(4)]
    keys = []
    for k in scalars:
        priv = private_key(k)
        keys.append({"private": b64(k.to_bytes(32, "big")), "public": b64(public_bytes(priv)), "_priv": priv})

    unit = "κόσμε 世界 😀 ok, fine\n"  # 1-, 2-, 3- and 4-byte characters
    unit_bytes = unit.encode("utf-8")
    assert (1 << 20) % len(unit_bytes) == 0, len(unit_bytes)
    repeat = (1 << 20) // len(unit_bytes)

    cases = [
        ("empty", 2, {"plaintext": ""}, b""),
        ("ascii", 3, {"plaintext": "Explain this stack trace, please."}, b"Explain this stack trace, please."),
        ("utf8", 4, {"plaintext": "Grüße, 日本語, emoji 🚀 and \u2028 separators"},
         "Grüße, 日本語, emoji 🚀 and \u2028 separators".encode("utf-8")),
        ("binary", 5, {"plaintext_b64": b64(b"\x00nul\xff\xfe invalid utf-8 \x00")},
         b"\x00nul\xff\xfe invalid utf-8 \x00"),
        ("scalar_one_recipient", 0, {"plaintext": "to the generator"}, b"to the generator"),
        ("one_mib_utf8", 5, {"plaintext_repeat": unit, "repeat_count": repeat}, unit_bytes * repeat),
    ]
    sealed = []
    for name, recipient, plain_fields, plain in cases:
        entry = {"name": name, "recipient": recipient}
        entry.update(plain_fields)
        entry["plaintext_sha256"] = hashlib.sha256(plain).hexdigest()
        entry.update(seal(drbg, keys[recipient]["_priv"].public_key(), plain))
        sealed.append(entry)

    doc = {
        "generator": "tools/gen_crypto_vectors.py (Python cryptography " + __import__("cryptography").__version__ + ")",
        "keys": [{"private": k["private"], "public": k["public"]} for k in keys],
        "sealed": sealed,
    }
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote", out_path)


if __name__ == "__main__":
    main()
