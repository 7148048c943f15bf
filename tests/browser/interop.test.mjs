// The web client's sealing and signing (src/web_client, in Debian's Chromium)
// against korvane's C++ (interop_peer, the home PC's own functions), both
// ways, with the tampered cases of a hostile relay, and both held to the
// fixed vectors of tests/protocol/data.
//
//   node interop.test.mjs INTEROP_PEER_BIN RELAY_BIN
//
// The modules are served from src/web_client by a loopback server of this
// test's own (127.0.0.1 is a secure context) under the relay's kind of CSP;
// it hands /v1/ on to a real korvane-relay, so the page's requests are
// same-origin as they are when the relay serves the page itself.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { freePort } from "./free_port.mjs";

const [peerBin, relayBin] = process.argv.slice(2);
if (!peerBin || !relayBin) {
  console.error("usage: node interop.test.mjs INTEROP_PEER_BIN RELAY_BIN");
  process.exit(2);
}
const chromiumBin = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const here = path.dirname(fileURLToPath(import.meta.url));
const clientDir = path.resolve(here, "../../src/web_client");
const dataDir = path.resolve(here, "../protocol/data");
const readData = (name) => JSON.parse(fs.readFileSync(path.join(dataDir, name), "utf8"));

let relay;
// Whatever happens, the relay started here does not outlive the run.
process.on("exit", () => {
  if (relay && relay.exitCode === null) relay.kill("SIGKILL");
});
const watchdog = setTimeout(() => {
  console.error("interop test: watchdog fired after 100 s");
  process.exit(1);
}, 100000);
watchdog.unref();

// A relay of its own with one mesh: the clients' bundle.
let relayData;
async function startRelay() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-interop-"));
  relayData = tmp;
  const port = await freePort();
  const publicURL = `https://localhost:${port}`;
  relay = spawn(relayBin, ["serve", "--data", tmp, "--addr", `127.0.0.1:${port}`, "--public-url", publicURL,
    "--poll-wait", "2s"], { stdio: ["ignore", "pipe", "ignore"] });
  let out = "";
  relay.stdout.on("data", (d) => { out += d; });
  const end = Date.now() + 20000;
  while (!out.includes("listening on")) {
    assert.ok(Date.now() < end && relay.exitCode === null, "the relay did not start: " + out);
    await new Promise((r) => setTimeout(r, 50));
  }
  const made = spawnSync(relayBin, ["mesh", "create", "--data", tmp, "--public-url", publicURL],
    { encoding: "utf8", timeout: 30000 });
  assert.equal(made.status, 0, "mesh create failed: " + made.stderr);
  const bundle = (made.stdout.match(/^bundle:\s*(\S+)/m) || [])[1];
  assert.ok(bundle, "mesh create printed no bundle: " + made.stdout);
  return { port, bundle };
}

function peer(step, input = {}) {
  const r = spawnSync(peerBin, [step], { input: JSON.stringify(input), encoding: "utf8", timeout: 20000,
    maxBuffer: 16 << 20 });
  assert.equal(r.status, 0, `interop_peer ${step} failed: ${r.stderr || r.error}`);
  return JSON.parse(r.stdout);
}

const types = { ".js": "text/javascript", ".html": "text/html" };
const csp = "default-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'";

function serve(relayPort) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/v1/")) {
      // The relay's certificate is its own; what is tested here is the routes.
      const fwd = https.request({ host: "127.0.0.1", port: relayPort, method: req.method, path: req.url,
        headers: { ...req.headers, host: `localhost:${relayPort}` }, rejectUnauthorized: false }, (r) => {
        res.writeHead(r.statusCode, r.headers);
        r.pipe(res);
      });
      fwd.on("error", () => res.destroy());
      return req.pipe(fwd);
    }
    const headers = { "Content-Security-Policy": csp, "Cache-Control": "no-store" };
    if (url.pathname === "/app/blank.html") {
      res.writeHead(200, { ...headers, "Content-Type": "text/html" });
      return res.end("<!doctype html><title>interop</title>");
    }
    const file = path.resolve(clientDir, "." + url.pathname.replace(/^\/app/, ""));
    if (!url.pathname.startsWith("/app/") || !file.startsWith(clientDir + path.sep) || !types[path.extname(file)] ||
        !fs.existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { ...headers, "Content-Type": types[path.extname(file)] });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

let server;
let relayMesh;
let browser;
let page;

// Runs `fn(m, arg)` in the page, `m` the modules ({crypto, trust, invite}) and
// helpers ({p256, ed25519}: import a vector's private key). Given as a text,
// the call is the test's own evaluation, which the page's CSP does not govern.
function inPage(fn, arg) {
  return page.evaluate(`(${fn.toString()})(globalThis.m, ${JSON.stringify(arg ?? null)})`);
}

async function loadModules() {
  await page.evaluate(async () => {
    const url = (b) => btoa(String.fromCharCode(...b)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    const raw = (b64) => Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    // PKCS #8 of a P-256 scalar without its public point: WebCrypto works it out.
    const p256Prefix = [0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04, 0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20];
    globalThis.m = {
      crypto: await import("/app/crypto.js"),
      trust: await import("/app/trust.js"),
      invite: await import("/app/invite.js"),
      relay: await import("/app/relay.js"),
      p256: (privB64) => crypto.subtle.importKey("pkcs8", new Uint8Array([...p256Prefix, ...raw(privB64)]),
        { name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]),
      ed25519: (k) => crypto.subtle.importKey("jwk",
        { kty: "OKP", crv: "Ed25519", d: url(raw(k.private)), x: url(raw(k.public)) }, { name: "Ed25519" }, false,
        ["sign"]),
    };
  });
}

before(async () => {
  relayMesh = await startRelay();
  server = await serve(relayMesh.port);
  browser = await chromium.launch({
    executablePath: chromiumBin, headless: true, timeout: 30000,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-proxy-server"],
  });
  page = await browser.newPage();
  page.on("pageerror", (e) => console.error("page error:", e));
  await page.goto(`http://127.0.0.1:${server.address().port}/app/blank.html`);
  await loadModules();
});

after(async () => {
  await browser?.close();
  server?.close();
  if (relay && relay.exitCode === null) {
    const ended = new Promise((r) => relay.once("exit", r));
    relay.kill("SIGTERM");
    await ended;
  }
  if (relayData) fs.rmSync(relayData, { recursive: true, force: true });
});

describe("fixed vectors", () => {
  it("sealed texts of a known ephemeral key and nonce come out byte for byte, and open", async () => {
    const doc = readData("crypto_vectors.json");
    const results = await inPage(async (m, doc) => {
      const { b64decode, b64encode, open, sealWithEphemeral } = m.crypto;
      const out = [];
      for (const v of doc.sealed) {
        const r = doc.keys[v.recipient];
        const sealed = b64decode(v.sealed);
        const text = v.plaintext ?? (v.plaintext_repeat ? v.plaintext_repeat.repeat(v.repeat_count) : null);
        const recipient = await m.p256(r.private);
        let opened;
        const started = performance.now();
        try {
          opened = await open(recipient, v.sealed);
        } catch (e) {
          opened = "error: " + e.message;
        }
        const openMs = performance.now() - started;
        let resealed = null;
        if (text !== null) {
          const eph = { privateKey: await m.p256(v.ephemeral_private),
            publicKey: b64encode(sealed.subarray(0, 65)) };
          resealed = await sealWithEphemeral(r.public, text, eph, sealed.subarray(65, 77));
        }
        const sealMs = performance.now() - started - openMs;
        out.push({ name: v.name, opens: text === null ? opened : opened === text, resealed: resealed === v.sealed,
          binary: text === null, bytes: sealed.length, openMs, sealMs });
      }
      return out;
    }, doc);
    assert.equal(results.length, doc.sealed.length);
    for (const r of results) {
      // A figure to watch, never a bound: how long a phone-sized page takes for the largest texts.
      if (r.bytes > 1 << 20) console.log(`# ${r.name}: ${r.bytes} bytes opened in ${r.openMs.toFixed(1)} ms, sealed in ${r.sealMs.toFixed(1)} ms`);
      if (r.binary) {
        // A text is what the web client seals; bytes that are no UTF-8 are refused, not shown mangled.
        assert.equal(r.opens, "error: the opened text is not UTF-8", r.name);
        continue;
      }
      assert.equal(r.opens, true, r.name);
      assert.equal(r.resealed, true, r.name);
    }
  });

  it("identity keys give the C++'s fingerprints, safety codes and signatures", async () => {
    const doc = readData("trust_vectors.json");
    const r = await inPage(async (m, doc) => {
      const { b64decode, fingerprint, safetyCode, signBytes, verifyBytes, hmac, open } = m.crypto;
      const { decodeSigned, signedBytes } = m.trust;
      const keys = [];
      for (const k of doc.keys) keys.push({ fingerprint: await fingerprint(k.public), code: await safetyCode(k.public) });
      const sigs = [];
      for (const s of doc.signatures) {
        const msg = b64decode(s.message_b64);
        const other = doc.keys[(s.key + 1) % 3].public;
        sigs.push({
          same: (await signBytes(await m.ed25519(doc.keys[s.key]), msg)) === s.signature,
          verifies: await verifyBytes(doc.keys[s.key].public, msg, s.signature),
          otherKey: await verifyBytes(other, msg, s.signature),
        });
      }
      const plain = await open(await m.p256(doc.job.sealing_private), doc.job.sealed).catch((e) => "error: " + e.message);
      const kinds = {};
      for (const kind of ["job", "intro", "answer", "approval", "withdrawn", "decision"]) {
        const v = doc[kind];
        const msg = decodeSigned(v.text);
        kinds[kind] = {
          kind: msg.kind, content: msg.content === v.content,
          verifies: await verifyBytes(doc.keys[v.signer].public, signedBytes(msg.kind, msg.content), msg.sig),
          asOtherKind: await verifyBytes(doc.keys[v.signer].public, signedBytes("job" === kind ? "answer" : "job",
            msg.content), msg.sig),
          mac: msg.mac ? (await hmac(JSON.parse(msg.content).secret, signedBytes(msg.kind, msg.content))) === msg.mac
            : null,
        };
      }
      return { keys, sigs, plain, kinds };
    }, doc);
    doc.keys.forEach((k, i) => {
      assert.equal(r.keys[i].fingerprint, k.fingerprint);
      assert.equal(r.keys[i].code, k.safety_code);
    });
    for (const s of r.sigs) assert.deepEqual(s, { same: true, verifies: true, otherKey: false });
    for (const [kind, v] of Object.entries(r.kinds)) {
      assert.deepEqual({ kind: v.kind, content: v.content, verifies: v.verifies, asOtherKind: v.asOtherKind },
        { kind, content: true, verifies: true, asOtherKind: false }, kind);
    }
    assert.equal(r.kinds.intro.mac, true);
    assert.equal(r.plain, doc.job.text);
  });
});

describe("between the browser and the home PC", () => {
  let made;  // the home PC and its invite
  let sent;  // what the browser sealed

  before(() => {
    made = peer("home");
  });

  it("an invite made by the C++ reads with every field, and its bounds hold", async () => {
    const r = await inPage(async (m, made) => {
      const { readInvite, readBundle, readPairing, inviteExpired, inviteFromLocation } = m.invite;
      const tryRead = (t) => {
        try {
          const inv = readInvite(t);
          return { ok: true, expired: inviteExpired(inv) };
        } catch (e) {
          return { ok: false, error: e.message };
        }
      };
      return {
        invite: readInvite("  " + made.invite + "\n"),
        fromLocation: inviteFromLocation({ hash: "#invite=" + made.invite }),
        noFragment: inviteFromLocation({ hash: "" }),
        bundle: readBundle(made.bundle),
        pairing: readPairing("pair-typed"),
        bundleAsPairing: Object.keys(readPairing(made.bundle)),
        bounds: made.bounds.map((b) => ({ name: b.name, want: b.error, got: tryRead(b.text) })),
        notAnInvite: tryRead("korvane1.abc"),
        notBase64: tryRead("korvane2.!!"),
      };
    }, made);
    const f = made.fields;
    assert.deepEqual(r.invite, {
      server: f.server, meshID: f.mesh_id, pairingCode: f.pairing_code, certFingerprint: f.cert_fingerprint,
      homeKey: f.home_key, homeSealKey: f.home_seal_key, secret: f.secret, expires: f.expires,
      homeDeviceID: f.home_device_id,
    });
    assert.equal(r.invite.pairingCode, "pair-interop", "the invite carries the clients' code only");
    assert.equal(r.fromLocation, made.invite);
    assert.equal(r.noFragment, null);
    assert.deepEqual(r.bundle, { server: f.server, meshID: f.mesh_id, pairingCode: f.pairing_code,
      certFingerprint: f.cert_fingerprint });
    assert.deepEqual(r.pairing, { pairingCode: "pair-typed" });
    assert.deepEqual(r.bundleAsPairing, ["bundle"]);
    for (const b of r.bounds) {
      if (b.want) assert.deepEqual(b.got, { ok: false, error: b.want }, b.name);
      else assert.equal(b.got.ok, true, b.name);
    }
    assert.equal(r.bounds.find((b) => b.name === "expired").got.expired, true);
    assert.equal(r.bounds.find((b) => b.name === "no device id").got.expired, false);
    assert.deepEqual(r.notAnInvite, { ok: false, error: "not an invite" });
    assert.deepEqual(r.notBase64, { ok: false, error: "invite is damaged: not Base64URL" });
  });

  it("what the browser signs and seals is admitted by the home PC, and nothing tampered is", async () => {
    sent = await inPage(async (m, made) => {
      const c = m.crypto;
      const t = m.trust;
      const invite = m.invite.readInvite(made.invite);
      const identity = { sign: await c.newIdentityKey(), seal: await c.newSealingKey() };
      const stranger = { sign: await c.newIdentityKey(), seal: await c.newSealingKey() };
      globalThis.identity = identity;
      const pin = { homeKey: invite.homeKey, homeSealKey: invite.homeSealKey, homeDeviceID: invite.homeDeviceID };
      const intro = await t.makeIntro(identity, invite, "Ana's\tphone\u202e ");
      const ask = { prompt: "list the files ✓", cwd: "sub/dir", agent: "claude", session: "s-1" };
      const job = await t.makeJob(identity, pin, ask);
      const asking = await t.makeJob(identity, pin, { ...ask, mode: "edit", approvals: true });
      const untrusted = await t.makeJob(stranger, pin, ask);
      // The trusted client's key named, another key's signature.
      const content = JSON.stringify({ ...ask, time: Math.floor(Date.now() / 1000), nonce: job.nonce,
        client_key: identity.sign.publicKey, reply_key: identity.seal.publicKey });
      const forged = await c.seal(pin.homeSealKey, await t.encodeSigned("job", content, stranger.sign.privateKey));
      const other = c.b64encode(c.randomBytes(16));
      const request = "0123456789abcdef0123456789abcdef";
      const exported = [];
      for (const k of [identity.sign.privateKey, identity.seal.privateKey]) {
        exported.push(await crypto.subtle.exportKey("pkcs8", k)
          .then(() => "exported", (e) => e.name));
      }
      return {
        exported,
        publicKeys: { sign: identity.sign.publicKey, seal: identity.seal.publicKey },
        code: await c.safetyCode(invite.homeKey),
        fingerprint: await c.fingerprint(invite.homeKey),
        nonce: job.nonce,
        intro: intro.sealed,
        jobs: [
          { name: "job", sealed: job.sealed },
          { name: "asking", sealed: asking.sealed },
          { name: "untrusted", sealed: untrusted.sealed },
          { name: "forged", sealed: forged },
        ],
        cancels: [
          { name: "cancel", nonce: job.nonce, sealed: await t.makeCancel(identity, pin, job.nonce) },
          { name: "for another job", nonce: job.nonce, sealed: await t.makeCancel(identity, pin, other) },
          { name: "by another key", nonce: job.nonce, sealed: await t.makeCancel(stranger, pin, job.nonce) },
        ],
        decisions: [
          { name: "decision", nonce: job.nonce, sealed: await t.makeDecision(identity, pin, job.nonce,
            { request, decision: "allow-conversation", answers: ["yes", "später"] }) },
          { name: "plain deny", nonce: job.nonce, sealed: await t.makeDecision(identity, pin, job.nonce,
            { request, decision: "deny" }) },
          { name: "by another key", nonce: job.nonce, sealed: await t.makeDecision(stranger, pin, job.nonce,
            { request, decision: "allow" }) },
        ],
      };
    }, made);
    assert.deepEqual(sent.exported, ["InvalidAccessError", "InvalidAccessError"], "private keys stay in");
    assert.equal(sent.code, made.safety_code);
    assert.equal(sent.fingerprint, made.fingerprint);

    const flip = (b64) => {
      const raw = Buffer.from(b64, "base64");
      raw[raw.length - 20] ^= 1;
      return raw.toString("base64");
    };
    const verdict = peer("admit", {
      home: made.home, intro: sent.intro,
      jobs: [...sent.jobs, { name: "flipped", sealed: flip(sent.jobs[0].sealed) }],
      cancels: sent.cancels, decisions: sent.decisions,
    });

    assert.deepEqual(verdict.intro, { ok: true, error: "" });
    assert.equal(verdict.intro_mac, true);
    assert.equal(verdict.invites_left, 0, "the invite is burnt");
    assert.deepEqual(verdict.client, { name: "Ana's phone\ufffd", key: sent.publicKeys.sign, seal_key: sent.publicKeys.seal });
    const intro = verdict.intro_content;
    assert.deepEqual(Object.keys(intro).sort(),
      ["client_key", "name", "nonce", "platform", "reply_key", "secret", "time"]);
    assert.equal(intro.platform, "web");
    assert.equal(intro.name, "Ana's phone\ufffd", "the name goes as the home PC keeps it");
    assert.equal(intro.secret, made.fields.secret);
    assert.ok(Math.abs(intro.time - Date.now() / 1000) < 60);

    const jobs = Object.fromEntries(verdict.jobs.map((j) => [j.name, j]));
    assert.deepEqual([jobs.job.ok, jobs.job.error], [true, ""]);
    assert.deepEqual(jobs.job.content, {
      prompt: "list the files ✓", cwd: "sub/dir", agent: "claude", session: "s-1", time: jobs.job.content.time,
      nonce: sent.nonce, client_key: sent.publicKeys.sign, reply_key: sent.publicKeys.seal,
    });
    assert.equal(Buffer.from(jobs.job.content.nonce, "base64").length, 16);
    assert.deepEqual([jobs.asking.ok, jobs.asking.content.mode, jobs.asking.content.approvals], [true, "edit", true]);
    assert.deepEqual([jobs.untrusted.ok, jobs.untrusted.error], [false, "signed by a key that is not trusted"]);
    assert.deepEqual([jobs.forged.ok, jobs.forged.error], [false, "the signature does not verify"]);
    assert.deepEqual([jobs.flipped.ok, jobs.flipped.error], [false, "message authentication failed"]);

    const named = (list) => Object.fromEntries(list.map((x) => [x.name, x]));
    const cancels = named(verdict.cancels);
    assert.equal(cancels.cancel.ok, true, cancels.cancel.error);
    assert.deepEqual(cancels["for another job"], { name: "for another job", ok: false,
      error: "the cancel is for another job" });
    assert.deepEqual(cancels["by another key"], { name: "by another key", ok: false,
      error: "the cancel is not signed by the job's client" });
    const decisions = named(verdict.decisions);
    assert.deepEqual(decisions.decision.content, { job: sent.nonce, request: "0123456789abcdef0123456789abcdef",
      decision: "allow-conversation", answers: ["yes", "später"] });
    assert.deepEqual(decisions["plain deny"].content, { job: sent.nonce, request: "0123456789abcdef0123456789abcdef",
      decision: "deny" });
    assert.equal(decisions["by another key"].error, "the decision is not signed by the job's client");
  });

  it("what the home PC signs and seals opens in the browser, and nothing tampered counts", async () => {
    assert.ok(sent, "runs after the browser's side");
    const back = peer("reply", { home: made.home, reply_key: sent.publicKeys.seal, nonce: sent.nonce });
    const r = await inPage(async (m, { back, made, nonce }) => {
      const t = m.trust;
      const invite = m.invite.readInvite(made.invite);
      const pin = { homeKey: invite.homeKey, homeSealKey: invite.homeSealKey, homeDeviceID: invite.homeDeviceID };
      const identity = globalThis.identity;
      const done = (output) => ({ status: "done", output, encrypted: true });
      const answer = (job, opts) => t.openAnswer(identity, pin, nonce, job, opts)
        .catch((e) => ({ thrown: e.name + ": " + e.message }));
      const chunk = (sealed, seq) => t.openChunk(identity, pin, nonce, { seq, chunk: sealed, encrypted: true });
      const tampered = {};
      for (const [name, sealed] of Object.entries(back.tampered)) tampered[name] = await answer(done(sealed));
      const tamperedChunks = {};
      for (const [name, sealed] of Object.entries(back.tampered_chunks)) tamperedChunks[name] = await chunk(sealed, 9);
      return {
        answer: await answer(done(back.answer)),
        failedNotOurs: await answer({ status: "failed", output: back.answer_failed, encrypted: true }),
        failedOurs: await answer({ status: "failed", output: back.answer_failed, encrypted: true },
          { cancelled: true }),
        relayEnd: await answer({ status: "failed", error: "no provider picked up the job", ended_by: "relay" }),
        ourCancel: await answer({ status: "failed", error: "cancelled by the client", ended_by: "relay" },
          { cancelled: true }),
        doneWithout: await answer({ status: "done" }),
        progress: await chunk(back.progress, 1),
        approval: await chunk(back.approval, 2),
        withdrawn: await chunk(back.withdrawn, 3),
        // A client that lost the job's nonce takes text, never a request it could not answer.
        approvalWithoutNonce: await t.openChunk(identity, pin, "", { seq: 2, chunk: back.approval, encrypted: true }),
        tampered,
        tamperedChunks,
        welcome: await t.openWelcome(identity, pin, nonce, done(back.answer)).then(() => "welcomed", (e) => e.message),
        welcomeOfAnother: await t.openWelcome(identity, pin, nonce, done(back.tampered["other nonce"]))
          .then(() => "welcomed", (e) => e.message),
        refused: await t.openWelcome(identity, pin, nonce,
          { status: "failed", error: "introduction refused: the invite is unknown or already used" })
          .then(() => "welcomed", (e) => e.message),
      };
    }, { back, made, nonce: sent.nonce });

    assert.deepEqual(r.answer, { output: "all 12 tests pass ✓", error: "", session: "session-1" });
    assert.deepEqual(r.failedNotOurs, { output: "", error: "stopped by a cancel this client did not send", session: "" });
    assert.deepEqual(r.failedOurs, { output: "", error: "cancelled by the client", session: "" });
    assert.deepEqual(r.relayEnd, { output: "", error: "the relay reports: no provider picked up the job", session: "" });
    assert.deepEqual(r.ourCancel, { output: "", error: "cancelled by the client", session: "" });
    const notSigned = { thrown: "trustError: answer not signed by the home PC" };
    assert.deepEqual(r.doneWithout, notSigned);
    for (const [name, got] of Object.entries(r.tampered)) assert.deepEqual(got, notSigned, name);
    assert.deepEqual(Object.keys(r.tampered).sort(),
      ["flipped", "other key", "other nonce", "progress as answer", "unsigned"]);

    assert.equal(r.welcome, "welcomed");
    assert.equal(r.welcomeOfAnother, "the home PC did not accept this client: answer not signed by the home PC");
    assert.equal(r.refused,
      "the home PC did not accept this client: introduction refused: the invite is unknown or already used");

    assert.deepEqual(r.progress, { kind: "progress", seq: 1, text: "▶ Bash: npm test\n" });
    assert.equal(r.approval.kind, "approval");
    const a = r.approval.approval;
    assert.deepEqual({ ...a, expires: 0 }, {
      job: sent.nonce, request: back.request, kind: "command", tool: "", command: "npm test", folder: "/work/app",
      file: "", diff: "", reason: "runs the tests", question: "", options: ["yes", "no"], expires: 0,
    });
    assert.ok(a.expires > Date.now() / 1000);
    assert.deepEqual(r.withdrawn, { kind: "withdrawn", job: sent.nonce, request: back.request,
      why: "the agent withdrew it" });
    assert.equal(r.approvalWithoutNonce.kind, "unsigned");
    assert.match(r.approvalWithoutNonce.text, /cannot send/);
    for (const [name, got] of Object.entries(r.tamperedChunks)) {
      assert.deepEqual(got, { kind: "unsigned", text: "[progress not signed by the home PC]\n" }, name);
    }
  });
});

describe("a client's name", () => {
  it("is cleaned in the browser exactly as the home PC keeps it", async () => {
    const names = [
      "Ana's phone", "  two\n\tlines \u2028here  ", "zero\u200bwidth", "bidi\u202eoverride", "nbsp\u00a0and\u3000ideographic",
      "e\u0301 combining, 日本語, 🚀 emoji", "private\ue000use", "x".repeat(64), "y".repeat(65),
      "🚀".repeat(70), "a".repeat(62) + " bc", "", " \t ",
    ];
    const want = peer("names", { names }).names;
    const got = await inPage((m, names) => names.map(m.trust.cleanName), names);
    names.forEach((n, i) => assert.equal(got[i], want[i], JSON.stringify(n)));
  });
});

describe("the home PC in the device list", () => {
  it("is the device a PC client takes, and a key the relay swapped shows", async () => {
    const K = (c) => "B" + c.repeat(87);  // sealing keys, as the list shows them
    const agent = (id, key) => ({ device_id: id, role: "agent", public_key: key });
    const me = { device_id: "me", role: "remote", public_key: K("m") };
    const cases = [
      { name: "by the invite's device id", devices: [me, agent("new", K("x")), agent("home", K("h"))],
        pin: { device_id: "home", seal_key: K("h") }, changed: false },
      { name: "the pinned device lists another key", devices: [agent("home", K("x"))],
        pin: { device_id: "home", seal_key: K("h") }, changed: true },
      { name: "the pinned device is gone", devices: [agent("other", K("x"))],
        pin: { device_id: "home", seal_key: K("h") }, changed: false },
      { name: "no device id: the oldest with the pinned key", devices: [agent("b", K("h")), agent("x", K("x")),
        agent("a", K("h"))], pin: { device_id: "", seal_key: K("h") }, changed: false },
      { name: "no device id, no agent with the pinned key", devices: [agent("x", K("x"))],
        pin: { device_id: "", seal_key: K("h") }, changed: true },
      { name: "no pin: the first agent", devices: [me, agent("first", K("f")), agent("second", K("s"))],
        pin: { device_id: "", seal_key: "" }, changed: false },
    ];
    const want = peer("find_home", { cases }).homes;
    const got = await inPage((m, cases) => cases.map((c) => {
      const pin = c.pin.seal_key ? { homeKey: "k", homeSealKey: c.pin.seal_key, homeDeviceID: c.pin.device_id } : null;
      const home = m.trust.findHome(c.devices, pin);
      return { home: home ? home.device_id : "", changed: m.trust.homeKeyChangedIn(c.devices, pin) };
    }), cases);
    cases.forEach((c, i) => assert.deepEqual(got[i], { home: want[i], changed: c.changed }, c.name));
  });
});

describe("the relay's routes from the page", () => {
  it("a browser joins, lists, submits, reads held progress, cancels with a proof, and hears refusals", async () => {
    const r = await inPage(async (m, bundleText) => {
      const { relayClient, relayError, sealedJobBody, carriesApprovals } = m.relay;
      const bundle = m.invite.readBundle(bundleText);
      const seal = await m.crypto.newSealingKey();
      const refused = (p) => p.then((v) => ({ resolved: v }), (e) => (e instanceof relayError
        ? { status: e.status, message: e.message } : { other: String(e) }));
      const anon = relayClient();
      const info = await anon.relayInfo();
      const wrongCode = await refused(anon.join({ meshID: bundle.meshID, pairingCode: "not-the-code", name: "x",
        publicKey: seal.publicKey }));
      const c = relayClient();
      const joined = await c.join({ meshID: bundle.meshID, pairingCode: bundle.pairingCode, name: "phone",
        publicKey: seal.publicKey });
      const devices = await c.devices();
      const toNobody = await refused(c.submit(sealedJobBody("c2VhbGVk", "no-such-agent")));
      const job = await c.submit(sealedJobBody("c2VhbGVk"));
      const read = await c.job(job.id);
      const started = Date.now();
      const page = await c.progress(job.id, 0);
      const held = Date.now() - started;
      const aborted = new AbortController();
      const stopping = c.progress(job.id, 0, { signal: aborted.signal }).then(() => "answered", (e) => e.name);
      aborted.abort();
      const cancelled = await c.cancel(job.id, "cHJvb2Y=");
      const late = await refused(c.postMessage(job.id, "bWVzc2FnZQ=="));
      const stranger = relayClient({ meshID: bundle.meshID, deviceID: joined.deviceID, token: "wrong" });
      return {
        features: info && info.features, approvals: carriesApprovals(info), wrongCode, deviceID: joined.deviceID, hasToken: joined.token.length > 0,
        me: devices.find((d) => d.device_id === joined.deviceID), toNobody, job, read, page, held,
        abort: await stopping, cancelled, late, wrongToken: await refused(stranger.devices()),
        unknownJob: await refused(c.job("no-such-job")),
      };
    }, relayMesh.bundle);

    assert.ok(Array.isArray(r.features) && r.features.includes("addressed-jobs"), JSON.stringify(r.features));
    assert.equal(r.approvals, true);
    assert.equal(r.wrongCode.status, 403, JSON.stringify(r.wrongCode));
    assert.ok(r.hasToken);
    assert.deepEqual([r.me.role, r.me.platform, r.me.name], ["remote", "web", "phone"]);
    assert.equal(r.toNobody.status, 409);
    assert.equal(r.toNobody.message, "the device this job is addressed to is not a live agent of this mesh");
    assert.deepEqual([r.read.id, r.read.status, r.read.encrypted], [r.job.id, "queued", true]);
    assert.deepEqual(r.page.chunks, []);
    assert.ok(r.held >= 1500, `the progress read was answered after ${r.held} ms, not held`);
    assert.equal(r.abort, "AbortError");
    assert.deepEqual([r.cancelled.status, r.cancelled.error, r.cancelled.ended_by],
      ["failed", "cancelled by the client", "relay"]);
    assert.equal(r.late.status, 409, JSON.stringify(r.late));
    assert.equal(r.wrongToken.status, 401, JSON.stringify(r.wrongToken));
    assert.equal(r.unknownJob.status, 404, JSON.stringify(r.unknownJob));
  });
});
