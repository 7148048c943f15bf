// What a person brings to enrol this browser: an invite of a home PC
// ("korvane2."), a connection bundle ("korvane1.") or a typed pairing code;
// read with the checks of src/protocol/invite.cpp and bundle.cpp.
import { b64urlDecode, bytesOf, fromUtf8 } from "./crypto.js";
import { readFields } from "./fields.js";

const invitePrefix = "korvane2.";
const bundlePrefix = "korvane1.";
const maxInviteText = 8192;
const maxDeviceID = 64;

const bundleFields = { server: "string", mesh_id: "string", pairing_code: "string", cert_fingerprint: "string" };
const inviteFields = {
  ...bundleFields, home_key: "string", home_seal_key: "string", secret: "string", expires: "int",
  home_device_id: "string",
};

// The white space the C++ trims (isSpaceRune), at both ends.
const trim = (s) => String(s).replace(/^[\s\u0085]+|[\s\u0085]+$/gu, "");

// The JSON object behind a prefix, or a text saying what is wrong with it.
function objectOf(body) {
  let raw;
  try {
    raw = fromUtf8(b64urlDecode(body));
  } catch {
    return "not Base64URL";
  }
  let j;
  try {
    j = JSON.parse(raw);
  } catch {
    j = null;
  }
  if (j === null || typeof j !== "object" || Array.isArray(j)) return "not a JSON object";
  return j;
}

export const looksLikeInvite = (text) => trim(text).startsWith(invitePrefix);

// The invite in `text`; throws with the text the page shows. Whether it has
// expired is the caller's to check against its clock (inviteExpired).
export function readInvite(text) {
  const s = trim(text);
  if (!s.startsWith(invitePrefix)) throw new Error("not an invite");
  if (s.length > maxInviteText) throw new Error("invite too long");
  const j = objectOf(s.slice(invitePrefix.length));
  if (typeof j === "string") throw new Error("invite is damaged: " + j);
  let f;
  try {
    f = readFields(j, inviteFields);
  } catch (e) {
    throw new Error("invite is damaged: " + e.message);
  }
  if (!f.server || !f.mesh_id || !f.pairing_code) throw new Error("invite is damaged: relay, mesh or pairing code missing");
  if (!bytesOf(f.home_key, 32) || !bytesOf(f.home_seal_key, 65) || !bytesOf(f.secret, 32)) {
    throw new Error("invite is damaged: a key or the secret is malformed");
  }
  if (f.expires <= 0) throw new Error("invite is damaged: no expiry");
  if (new TextEncoder().encode(f.home_device_id).length > maxDeviceID) {
    throw new Error("invite is damaged: the home PC's device id is too long");
  }
  return {
    server: f.server, meshID: f.mesh_id, pairingCode: f.pairing_code, certFingerprint: f.cert_fingerprint,
    homeKey: f.home_key, homeSealKey: f.home_seal_key, secret: f.secret, expires: f.expires,
    homeDeviceID: f.home_device_id,
  };
}

export const inviteExpired = (invite, nowSeconds = Date.now() / 1000) => invite.expires <= nowSeconds;

// The bundle in `text`, or null: a text that is not one is a pairing code.
export function readBundle(text) {
  const s = trim(text);
  if (!s.startsWith(bundlePrefix)) return null;
  const j = objectOf(s.slice(bundlePrefix.length));
  if (typeof j === "string") return null;
  let f;
  try {
    f = readFields(j, bundleFields);
  } catch {
    return null;
  }
  // Values count as given even when blank: they are used exactly as written.
  if (!f.server || !f.mesh_id || !f.pairing_code) return null;
  return { server: f.server, meshID: f.mesh_id, pairingCode: f.pairing_code, certFingerprint: f.cert_fingerprint };
}

// What a text typed or pasted into the enrolment asks for:
// { invite } | { bundle } | { pairingCode }. A damaged invite throws.
export function readPairing(text) {
  if (looksLikeInvite(text)) return { invite: readInvite(text) };
  const bundle = readBundle(text);
  if (bundle) return { bundle };
  return { pairingCode: trim(text) };
}

// The invite text in a location's fragment ("#invite=korvane2.…"), or null.
// The fragment never reaches the relay; the caller clears it once read.
export function inviteFromLocation(location) {
  const hash = String(location.hash || "");
  if (!hash.startsWith("#")) return null;
  for (const part of hash.slice(1).split("&")) {
    if (!part.startsWith("invite=")) continue;
    let v = part.slice("invite=".length);
    try {
      v = decodeURIComponent(v);
    } catch {
      return null;
    }
    return v || null;
  }
  return null;
}
