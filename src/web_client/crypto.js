// korvane's sealing, signing and encodings with WebCrypto, byte for byte as
// the C++ has them (src/protocol/crypto.cpp, identity_keys.cpp):
//
//   sealing key   P-256, public as the 65-byte uncompressed point 04‖X‖Y
//   sealed text   ephemeral public key (65) ‖ nonce (12) ‖ ciphertext ‖ tag (16),
//                 the AES-256-GCM key from HKDF-SHA256 over the ECDH secret
//                 with an empty salt and info "korvane-e2e-v1"
//   identity key  Ed25519, public as its 32 raw bytes, signatures of 64
//
// everything in standard padded Base64. Private halves are made
// non-extractable: the page can use them, no script can read them out.

const encoder = new TextEncoder();
// Fatal: a text that is not UTF-8 is damaged, never shown half-replaced.
const decoder = new TextDecoder("utf-8", { fatal: true });

const pointSize = 65;
const nonceSize = 12;
const tagSize = 16;
const headerSize = pointSize + nonceSize;
const e2eInfo = "korvane-e2e-v1";
const codeDomain = "korvane safety code v1\n";

export const utf8 = (text) => encoder.encode(text);
export const fromUtf8 = (bytes) => decoder.decode(bytes);

// The C++ decoders skip line breaks and take nothing else outside the
// alphabet; padding, when the form has it, spells the last quantum out.
function decodeWith(text, url) {
  if (typeof text !== "string") throw new Error("illegal base64 data");
  let s = text.replace(/[\r\n]/g, "");
  const alphabet = url ? /^[A-Za-z0-9_-]*$/ : /^[A-Za-z0-9+/]*={0,2}$/;
  if (!alphabet.test(s)) throw new Error("illegal base64 data");
  if (url) {
    if (s.length % 4 === 1) throw new Error("illegal base64 data");
    s = s.replace(/-/g, "+").replace(/_/g, "/");
    s += "=".repeat((4 - (s.length % 4)) % 4);
  } else if (s.length % 4 !== 0) {
    throw new Error("illegal base64 data");
  }
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function b64encode(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let bin = "";
  // In slices: String.fromCharCode takes its bytes as arguments.
  for (let i = 0; i < b.length; i += 0x8000) bin += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  return btoa(bin);
}

export const b64decode = (text) => decodeWith(text, false);
export const b64urlDecode = (text) => decodeWith(text, true);

// The raw bytes of a Base64 text, or null when it is not Base64 of `size` bytes.
export function bytesOf(text, size) {
  try {
    const raw = b64decode(text);
    return raw.length === size ? raw : null;
  } catch {
    return null;
  }
}

export function randomBytes(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

const ecdh = { name: "ECDH", namedCurve: "P-256" };

async function publicB64(key) {
  return b64encode(new Uint8Array(await crypto.subtle.exportKey("raw", key)));
}

export async function newSealingKey() {
  const pair = await crypto.subtle.generateKey(ecdh, false, ["deriveBits"]);
  return { privateKey: pair.privateKey, publicKey: await publicB64(pair.publicKey) };
}

// Only the uncompressed form, as the C++ takes it: WebCrypto would also read
// a compressed point.
async function importSealingPublic(raw) {
  if (!raw || raw.length !== pointSize || raw[0] !== 0x04) throw new Error("invalid P-256 public key");
  try {
    return await crypto.subtle.importKey("raw", raw, ecdh, true, []);
  } catch {
    throw new Error("invalid P-256 public key");
  }
}

async function aesKeyFor(privateKey, peerPublic, usage) {
  let shared;
  try {
    shared = await crypto.subtle.deriveBits({ name: "ECDH", public: peerPublic }, privateKey, 256);
  } catch {
    throw new Error("P-256 key agreement failed");
  }
  const ikm = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
  // An empty salt is RFC 5869's default of hash-length zero bytes, as the C++ derives it.
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: utf8(e2eInfo) },
    ikm, { name: "AES-GCM", length: 256 }, false, [usage]);
}

// Sealing with a given ephemeral key and nonce. Only fixed test vectors may
// pass their own: a nonce used twice under one key undoes AES-GCM.
export async function sealWithEphemeral(recipientPublicB64, text, ephemeral, nonce) {
  let raw;
  try {
    raw = b64decode(recipientPublicB64);
  } catch (e) {
    throw new Error("bad recipient key: " + e.message);
  }
  const recipient = await importSealingPublic(raw);
  const key = await aesKeyFor(ephemeral.privateKey, recipient, "encrypt");
  const body = new Uint8Array(await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce, tagLength: tagSize * 8 }, key, utf8(text)));
  return b64encode(concat(b64decode(ephemeral.publicKey), nonce, body));
}

export async function seal(recipientPublicB64, text) {
  const ephemeral = await newSealingKey();
  return sealWithEphemeral(recipientPublicB64, text, ephemeral, randomBytes(nonceSize));
}

// Nothing of the text is returned unless the tag verifies.
export async function open(privateKey, sealedB64) {
  const sealed = b64decode(sealedB64);
  if (sealed.length < headerSize) throw new Error("sealed message too short");
  const ephemeral = await importSealingPublic(sealed.subarray(0, pointSize));
  if (sealed.length - headerSize < tagSize) throw new Error("message authentication failed");
  const key = await aesKeyFor(privateKey, ephemeral, "decrypt");
  let plain;
  try {
    plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: sealed.subarray(pointSize, headerSize), tagLength: tagSize * 8 },
      key, sealed.subarray(headerSize));
  } catch {
    throw new Error("message authentication failed");
  }
  try {
    return fromUtf8(new Uint8Array(plain));
  } catch {
    throw new Error("the opened text is not UTF-8");
  }
}

export async function newIdentityKey() {
  const pair = await crypto.subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"]);
  return { privateKey: pair.privateKey, publicKey: await publicB64(pair.publicKey) };
}

export async function signBytes(privateKey, bytes) {
  return b64encode(new Uint8Array(await crypto.subtle.sign({ name: "Ed25519" }, privateKey, bytes)));
}

// Any malformed key or signature is simply not valid.
export async function verifyBytes(publicB64, bytes, sigB64) {
  const pub = bytesOf(publicB64, 32);
  const sig = bytesOf(sigB64, 64);
  if (!pub || !sig) return false;
  try {
    const key = await crypto.subtle.importKey("raw", pub, { name: "Ed25519" }, false, ["verify"]);
    return await crypto.subtle.verify({ name: "Ed25519" }, key, sig, bytes);
  } catch {
    return false;
  }
}

export async function hmac(secretB64, bytes) {
  const key = await crypto.subtle.importKey("raw", b64decode(secretB64), { name: "HMAC", hash: "SHA-256" },
    false, ["sign"]);
  return b64encode(new Uint8Array(await crypto.subtle.sign("HMAC", key, bytes)));
}

async function sha256(bytes) {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
}

export async function sha256Hex(bytes) {
  return hex(await sha256(bytes));
}

// An identity key's fingerprint; "" for a text that is no such key.
export async function fingerprint(keyB64) {
  const raw = bytesOf(keyB64, 32);
  return raw ? sha256Hex(raw) : "";
}

// Five groups of four digits: the big-endian 16-bit numbers at bytes 2i, 2i+1
// of SHA-256(domain ‖ key), modulo 10000. "" for a text that is no such key.
export async function safetyCode(keyB64) {
  const raw = bytesOf(keyB64, 32);
  if (!raw) return "";
  const d = await sha256(concat(utf8(codeDomain), raw));
  const groups = [];
  for (let i = 0; i < 5; i++) groups.push(String(((d[2 * i] << 8) | d[2 * i + 1]) % 10000).padStart(4, "0"));
  return groups.join(" ");
}
