#!/usr/bin/env python3
"""Writes tests/protocol/data/trust_vectors.json: identity keys, signatures,
safety codes and signed trust messages made with Python's `cryptography`
package, an implementation independent of the OpenSSL code the program uses,
so the tests prove the two agree on key texts, signatures, the bytes a
signature covers, the introduction's MAC, the sealed, signed job and the
approval, withdrawal and decision a running job exchanges.

The output is deterministic (seeds, nonces and the sealing's ephemeral keys
come from a fixed seed, and Ed25519 signatures are deterministic), so running
it again reproduces the committed file byte for byte.

Usage: tools/gen_trust_vectors.py [output-path]
"""
import base64
import hashlib
import hmac
import importlib.util
import json
import os
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("sealing", os.path.join(HERE, "gen_crypto_vectors.py"))
sealing = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sealing)

SEED = b"korvane trust vectors v1"
MARKER = "korvane-trust-v1\n"
CODE_DOMAIN = b"korvane safety code v1\n"


def b64(data):
    return base64.b64encode(data).decode("ascii")


def raw_public(priv):
    return priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def safety_code(pub):
    d = hashlib.sha256(CODE_DOMAIN + pub).digest()
    return " ".join("%04d" % (((d[2 * i] << 8) | d[2 * i + 1]) % 10000) for i in range(5))


def covered(kind, content):
    return ("korvane-trust-v1 " + kind + "\n").encode("utf-8") + content.encode("utf-8")


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def signed_text(priv, kind, content, mac_key=None):
    msg = {"kind": kind, "content": content, "sig": b64(priv.sign(covered(kind, content)))}
    if mac_key is not None:
        msg["mac"] = b64(hmac.new(mac_key, covered(kind, content), hashlib.sha256).digest())
    return MARKER + compact(msg)


def main():
    root = os.path.dirname(HERE)
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "tests", "protocol", "data", "trust_vectors.json")
    drbg = sealing.Drbg(SEED)

    keys = []
    for _ in range(3):
        seed = drbg.bytes(32)
        priv = ed25519.Ed25519PrivateKey.from_private_bytes(seed)
        pub = raw_public(priv)
        keys.append({"private": b64(seed), "public": b64(pub), "fingerprint": hashlib.sha256(pub).hexdigest(),
                     "safety_code": safety_code(pub), "_priv": priv})

    messages = [b"", b"Explain this stack trace, please.", "Grüße 🚀".encode("utf-8"), bytes(range(256))]
    signatures = []
    for i, m in enumerate(messages):
        k = keys[i % len(keys)]
        signatures.append({"key": i % len(keys), "message_b64": b64(m), "signature": b64(k["_priv"].sign(m))})

    # A job as a client signs it, sealed for a P-256 recipient of the sealing vectors.
    seal_k = drbg.scalar()
    seal_priv = sealing.private_key(seal_k)
    reply_pub = sealing.public_bytes(sealing.private_key(drbg.scalar()))
    job = {"prompt": "list the files, then run the tests ✓", "cwd": "sub/dir", "agent": "claude",
           "session": "", "time": 1765000000, "nonce": b64(drbg.bytes(16)),
           "client_key": keys[1]["public"], "reply_key": b64(reply_pub)}
    job_content = compact(job)
    job_text = signed_text(keys[1]["_priv"], "job", job_content)
    job_sealed = sealing.seal(drbg, seal_priv.public_key(), job_text.encode("utf-8"))["sealed"]

    secret = drbg.bytes(32)
    intro = {"name": "laptop", "client_key": keys[2]["public"], "reply_key": b64(reply_pub),
             "time": 1765000100, "nonce": b64(drbg.bytes(16)), "secret": b64(secret)}
    intro_content = compact(intro)

    answer = {"job": job["nonce"], "output": "3 files; tests pass", "session": "mock-0011223344556677"}
    answer_content = compact(answer)

    # A request of the agent's for that job, its withdrawal and the client's decision;
    # drawn after everything above, so the older vectors stay as they were.
    request = drbg.bytes(16).hex()
    approval = {"job": job["nonce"], "request": request, "kind": "edit", "tool": "Write", "folder": "sub/dir",
                "file": "notes.md", "diff": "+ready ✓\n", "reason": "write the notes", "expires": 1765000600}
    approval_content = compact(approval)
    withdrawn = {"job": job["nonce"], "request": request, "why": "the agent withdrew it"}
    withdrawn_content = compact(withdrawn)
    decision = {"job": job["nonce"], "request": request, "decision": "allow-conversation",
                "answers": ["yes", "später"]}
    decision_content = compact(decision)

    doc = {
        "generator": "tools/gen_trust_vectors.py (Python cryptography " + __import__("cryptography").__version__ + ")",
        "keys": [{k2: v for k2, v in k.items() if k2 != "_priv"} for k in keys],
        "signatures": signatures,
        "job": {"signer": 1, "content": job_content, "text": job_text,
                "sealing_private": b64(seal_k.to_bytes(32, "big")), "sealed": job_sealed},
        "intro": {"signer": 2, "content": intro_content,
                  "text": signed_text(keys[2]["_priv"], "intro", intro_content, secret)},
        "answer": {"signer": 0, "content": answer_content,
                   "text": signed_text(keys[0]["_priv"], "answer", answer_content)},
        "approval": {"signer": 0, "content": approval_content,
                     "text": signed_text(keys[0]["_priv"], "approval", approval_content)},
        "withdrawn": {"signer": 0, "content": withdrawn_content,
                      "text": signed_text(keys[0]["_priv"], "withdrawn", withdrawn_content)},
        "decision": {"signer": 1, "content": decision_content,
                     "text": signed_text(keys[1]["_priv"], "decision", decision_content)},
    }
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(doc, f, ensure_ascii=False, indent=1)
        f.write("\n")
    print("wrote", out_path)


if __name__ == "__main__":
    main()
