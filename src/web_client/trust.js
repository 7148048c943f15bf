// Trust version 1 in the browser, as a PC client speaks it (docs/protocol.md,
// "Trust version 1"). A sealed text opens to
//
//   korvane-trust-v1\n{"kind":"job","content":"<compact JSON>","sig":"<Base64>"}
//
// and the signature covers "korvane-trust-v1 " ‖ kind ‖ "\n" ‖ content, so a
// message of one kind never passes for another. What the home PC sends counts
// only when it is signed by the pinned key for the job's nonce: the relay can
// drop or delay it, never write it.
import { b64encode, bytesOf, hmac, open, randomBytes, seal, signBytes, utf8, verifyBytes } from "./crypto.js";
import { readFields } from "./fields.js";

// The texts the PC client shows for the same cases.
export const answerNotSigned = "answer not signed by the home PC";
export const relayReports = "the relay reports: ";
export const cancelledByClient = "cancelled by the client";
export const stoppedByRelay = "stopped by a cancel this client did not send";
export const progressNotSigned = "[progress not signed by the home PC]\n";
export const progressNotOpened = "[progress that could not be opened]\n";
export const homeKeyChanged = "home PC key changed — not used";
export const requestWithoutNonce =
  "[the agent asks for a decision this PC cannot send: the job was sent before korvane started again]\n";

const marker = "korvane-trust-v1\n";
const maxSignedText = 48 * 1024 * 1024;
const kinds = ["job", "answer", "progress", "intro", "cancel", "approval", "withdrawn", "decision"];
const approvalKinds = ["command", "edit", "question", "tool"];
const decisions = ["allow", "allow-conversation", "deny"];
const maxNameRunes = 64;

export class trustError extends Error {
  constructor(message, options) {
    super(message, options);
    this.name = "trustError";
  }
}

export const signedBytes = (kind, content) => utf8("korvane-trust-v1 " + kind + "\n" + content);

export async function encodeSigned(kind, content, signingKey, macSecretB64) {
  const covered = signedBytes(kind, content);
  const m = { kind, content, sig: await signBytes(signingKey, covered) };
  if (macSecretB64) m.mac = await hmac(macSecretB64, covered);
  return marker + JSON.stringify(m);
}

// Reads a signed text as the C++ decoder does; checks no signature.
export function decodeSigned(plain) {
  if (plain.length > maxSignedText) throw new Error("signed message too long");
  if (!plain.startsWith(marker)) throw new Error("not a signed message");
  let j;
  try {
    j = JSON.parse(plain.slice(marker.length));
  } catch (e) {
    throw new Error("signed message: " + e.message);
  }
  if (!isObject(j)) throw new Error("signed message: not an object");
  for (const key of ["kind", "content", "sig"]) {
    if (!Object.hasOwn(j, key)) throw new Error("signed message: " + key + " missing");
  }
  for (const key of ["kind", "content", "sig", "mac"]) {
    if (Object.hasOwn(j, key) && typeof j[key] !== "string") throw new Error("signed message: " + key + " must be a string");
  }
  if (!kinds.includes(j.kind)) throw new Error("signed message: unknown kind");
  let inner;
  try {
    inner = JSON.parse(j.content);
  } catch {
    inner = null;
  }
  if (!isObject(inner)) throw new Error("signed message: content is not a JSON object");
  return { kind: j.kind, content: j.content, sig: j.sig, mac: j.mac || "", fields: inner };
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// The contents the home PC signs, as the C++ decoders check them.
const schemas = {
  answer: { job: "string!", output: "string!", error: "string", session: "string" },
  progress: { job: "string!", seq: "int!", text: "string!" },
  approval: {
    job: "string!", request: "string!", kind: "string!", tool: "string", command: "string", folder: "string",
    file: "string", diff: "string", reason: "string", question: "string", options: "strings", expires: "int!",
  },
  withdrawn: { job: "string!", request: "string!", why: "string!" },
};
const names = { answer: "signed answer", progress: "signed progress", approval: "signed approval",
  withdrawn: "signed withdrawal" };

function readContent(kind, fields) {
  const what = names[kind];
  let c;
  try {
    c = readFields(fields, schemas[kind]);
  } catch (e) {
    throw new Error(what + ": " + e.message);
  }
  if (kind === "progress" && c.seq <= 0) throw new Error("signed progress: seq must be positive");
  if (!bytesOf(c.job, 16)) throw new Error(what + ": job is malformed");
  if ((kind === "approval" || kind === "withdrawn") && !/^[0-9a-f]{32}$/.test(c.request)) {
    throw new Error(what + ": request is malformed");
  }
  if (kind === "approval" && !approvalKinds.includes(c.kind)) throw new Error("signed approval: unknown kind");
  if (kind === "approval" && c.expires <= 0) throw new Error("signed approval: expires is missing");
  return c;
}

// What the home PC signed, checked in the order a log names: of its kind,
// signed by the pinned key, well formed, for this job (any job when the nonce
// is not known, as the PC client takes a text chunk).
async function fromHome(m, homeKey, nonce) {
  if (!(await verifyBytes(homeKey, signedBytes(m.kind, m.content), m.sig))) {
    throw new Error("the signature does not verify");
  }
  const c = readContent(m.kind, m.fields);
  if (nonce && c.job !== nonce) throw new Error("signed for another job");
  return c;
}

const newNonce = () => b64encode(randomBytes(16));
const unixNow = () => Math.floor(Date.now() / 1000);

async function sealSigned(identity, kind, content, recipientSealKey, macSecretB64) {
  return seal(recipientSealKey, await encodeSigned(kind, JSON.stringify(content), identity.sign.privateKey, macSecretB64));
}

const spaceRunes = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f,
  0x3000]);
const isSpace = (cp) => spaceRunes.has(cp) || (cp >= 0x2000 && cp <= 0x200a);
// Letters, marks, numbers, punctuation and symbols, as the C++ table has them.
const printable = /^[\p{L}\p{M}\p{N}\p{P}\p{S}]$/u;

// One line of printable text of at most 64 code points, as the home PC keeps
// a client's name: white space made one space and trimmed, anything else
// unprintable made U+FFFD, a longer name cut and ended with "…".
export function cleanName(name) {
  let out = "";
  let runes = 0;
  let pendingSpace = false;
  for (const ch of String(name)) {
    const cp = ch.codePointAt(0);
    if (isSpace(cp)) {
      pendingSpace = runes > 0;
      continue;
    }
    const shown = printable.test(ch) ? ch : "\uFFFD";
    if (runes + (pendingSpace ? 2 : 1) > maxNameRunes) {
      return Array.from(out).slice(0, maxNameRunes - 1).join("").replace(/ +$/, "") + "\u2026";
    }
    if (pendingSpace) {
      out += " ";
      runes++;
      pendingSpace = false;
    }
    out += shown;
    runes++;
  }
  return out;
}

// The introduction for an invite, authenticated with its secret and sealed
// for its home PC; its nonce is what the home PC's welcome answers.
export async function makeIntro(identity, invite, name) {
  const nonce = newNonce();
  const content = {
    name: cleanName(name), client_key: identity.sign.publicKey, reply_key: identity.seal.publicKey,
    time: unixNow(), nonce, secret: invite.secret, platform: "web",
  };
  return { sealed: await sealSigned(identity, "intro", content, invite.homeSealKey, invite.secret), nonce };
}

// A job signed for the pinned home PC and sealed for its pinned key only,
// whatever key the relay lists for it.
export async function makeJob(identity, pin, { prompt, cwd = "", agent = "", session = "", mode = "", approvals = false }) {
  const nonce = newNonce();
  const content = {
    prompt, cwd, agent, session, time: unixNow(), nonce, client_key: identity.sign.publicKey,
    reply_key: identity.seal.publicKey,
  };
  if (mode) content.mode = mode;
  if (approvals) content.approvals = true;
  return { sealed: await sealSigned(identity, "job", content, pin.homeSealKey), nonce };
}

export async function makeCancel(identity, pin, nonce) {
  return sealSigned(identity, "cancel", { job: nonce }, pin.homeSealKey);
}

export async function makeDecision(identity, pin, nonce, { request, decision, reason = "", answers = [] }) {
  if (!decisions.includes(decision)) throw new Error("unknown decision: " + decision);
  const content = { job: nonce, request, decision };
  if (reason) content.reason = reason;
  if (answers.length) content.answers = answers;
  return sealSigned(identity, "decision", content, pin.homeSealKey);
}

// The pinned home PC in a device list (GET /v1/devices): the device of the
// invite's id, or for an invite without one the oldest agent that lists the
// pinned key (the relay lists the newest first). Without a pin, the first agent.
export function findHome(devices, pin) {
  const agents = (devices || []).filter((d) => d.role === "agent");
  if (!pin || !pin.homeSealKey) return agents[0] || null;
  if (pin.homeDeviceID) return agents.find((d) => d.device_id === pin.homeDeviceID) || null;
  return agents.filter((d) => d.public_key === pin.homeSealKey).pop() || null;
}

// Whether the relay lists another sealing key for the pinned home PC (for an
// invite without a device id: for the first agent, when none lists the
// pinned key). Jobs are sealed for the pinned key all the same; the page says
// homeKeyChanged.
export function homeKeyChangedIn(devices, pin) {
  if (!pin || !pin.homeSealKey) return false;
  let shown = findHome(devices, pin);
  if (!shown && !pin.homeDeviceID) shown = (devices || []).find((d) => d.role === "agent") || null;
  return Boolean(shown && shown.public_key && shown.public_key !== pin.homeSealKey);
}

// The pinned key's signed answer for `nonce` in a sealed output, or why not.
async function answerIn(identity, pin, nonce, sealed) {
  const m = decodeSigned(await open(identity.seal.privateKey, sealed));
  if (m.kind !== "answer") throw new Error(`signed message is a ${m.kind}, not a answer`);
  return fromHome(m, pin.homeKey, nonce);
}

// The relay's own end of a job, never shown as the home PC's word; this
// client's own cancel, confirmed, is its own.
function relayEnd(job, cancelled) {
  if (cancelled && job.error === cancelledByClient) return job.error;
  return relayReports + (job.error || "job failed");
}

// What a job record (GET /v1/jobs/{id}) says: { output, error, session }.
// With a pin, an output counts only when it opens to an answer signed by the
// pinned key for `nonce`; anything else throws trustError(answerNotSigned).
// `cancelled` says whether this client cancelled the job.
export async function openAnswer(identity, pin, nonce, job, { cancelled = false } = {}) {
  const output = job.output || "";
  if (!pin || !pin.homeKey) {
    let text = output;
    if (job.encrypted && output) text = await open(identity.seal.privateKey, output).catch(() => output);
    const error = job.status === "failed" && job.ended_by === "relay" ? relayEnd(job, cancelled) : job.error || "";
    return { output: text, error, session: job.answer_session || "" };
  }
  if (!output) {
    // No answer at all: the relay ended the job, or a device that is not the
    // home PC failed it. A done job without one is no answer.
    if (job.status === "done") throw new trustError(answerNotSigned);
    if (job.status === "failed") return { output: "", error: relayEnd(job, cancelled), session: "" };
    return { output: "", error: "", session: "" };
  }
  let a;
  try {
    if (!job.encrypted) throw new Error("not sealed");
    a = await answerIn(identity, pin, nonce, output);
  } catch (e) {
    throw new trustError(answerNotSigned, { cause: e });
  }
  const error = a.error === cancelledByClient && !cancelled ? stoppedByRelay : a.error;
  return { output: a.output, error, session: a.session };
}

// One chunk of a progress page ({seq, chunk, encrypted}). With a pin it counts
// only as a `progress`, `approval` or `withdrawn` signed by the pinned key, a
// request only for a job whose nonce this browser holds.
export async function openChunk(identity, pin, nonce, chunk) {
  let plain = chunk.chunk || "";
  let opened = true;
  if (chunk.encrypted) {
    try {
      plain = await open(identity.seal.privateKey, plain);
    } catch {
      opened = false;
    }
  }
  if (!pin || !pin.homeKey) {
    return opened ? { kind: "progress", seq: chunk.seq, text: plain } : { kind: "unsigned", text: progressNotOpened };
  }
  if (!opened) return { kind: "unsigned", text: progressNotSigned };
  let m;
  try {
    m = decodeSigned(plain);
  } catch {
    return { kind: "unsigned", text: progressNotSigned };
  }
  if (m.kind !== "progress" && m.kind !== "approval" && m.kind !== "withdrawn") {
    return { kind: "unsigned", text: progressNotSigned };
  }
  // A request for a job whose nonce is lost cannot be answered: a decision is signed for it.
  if (m.kind !== "progress" && !nonce) return { kind: "unsigned", text: m.kind === "approval" ? requestWithoutNonce : "" };
  let c;
  try {
    c = await fromHome(m, pin.homeKey, nonce);
  } catch {
    return { kind: "unsigned", text: progressNotSigned };
  }
  if (m.kind === "progress") return { kind: "progress", seq: c.seq, text: c.text };
  if (m.kind === "withdrawn") return { kind: "withdrawn", job: c.job, request: c.request, why: c.why };
  return { kind: "approval", approval: c };
}

// The home PC's welcome of an introduction (the job record its nonce went
// with): resolves when it is the pinned key's signed answer, or throws with
// what the PC client says.
export async function openWelcome(identity, pin, nonce, job) {
  try {
    await answerIn(identity, pin, nonce, job.output || "");
  } catch {
    throw new trustError("the home PC did not accept this client: " + (job.error || answerNotSigned));
  }
}
