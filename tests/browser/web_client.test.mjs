// The web client in Debian's Chromium made a phone (390×844, touch, device
// scale 3), served by the real korvane-relay and enrolled from real home PCs'
// invite links, all on 127.0.0.1.
//
//   node web_client.test.mjs KORVANE_BIN RELAY_BIN SCREENSHOT_DIR
//
// Two relays: an honest one with two home PCs, and one behind a front that a
// hostile operator controls (tests/browser/hostile_front.mjs), with a third
// home PC. The browser trusts each relay's self-signed certificate by the hash
// of its public key only. The steps run in order and build on one another;
// every wait is bounded and only the processes started here are stopped.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { freePort, loggedPageURL, sleep, startChild, stopChild, until, watchdog } from "./processes.mjs";
import { hostileFront, sealFor } from "./hostile_front.mjs";

const [korvaneBin, relayBin, shotDir] = process.argv.slice(2);
if (!korvaneBin || !relayBin || !shotDir) {
  console.error("usage: node web_client.test.mjs KORVANE_BIN RELAY_BIN SCREENSHOT_DIR");
  process.exit(2);
}
const chromiumBin = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const WAIT_MS = 20000;
watchdog("web client test", 420000);

let tmp;

// A relay of its own: its data folder, port and public address.
async function startRelay(name, { publicPort, extra = [] } = {}) {
  const port = await freePort();
  const data = path.join(tmp, name);
  const publicURL = `https://localhost:${publicPort ?? port}`;
  const child = startChild(relayBin, ["serve", "--data", data, "--addr", `127.0.0.1:${port}`,
    "--public-url", publicURL, "--poll-wait", "2s", ...extra], {}, path.join(tmp, name + ".log"));
  await until(`relay ${name} to listen`, () => {
    if (child.exitCode !== null) throw new Error(`relay ${name} ended: ` + fs.readFileSync(path.join(tmp, name + ".log"), "utf8"));
    return child.output.includes("listening on");
  });
  const cert = fs.readFileSync(path.join(data, "cert.pem"), "utf8");
  const key = fs.readFileSync(path.join(data, "key.pem"), "utf8");
  const spki = new crypto.X509Certificate(cert).publicKey.export({ type: "spki", format: "der" });
  return { name, child, port, data, publicURL, cert, key, pin: crypto.createHash("sha256").update(spki).digest("base64") };
}

function createMesh(relay) {
  const made = spawnSync(relayBin, ["mesh", "create", "--data", relay.data, "--public-url", relay.publicURL],
    { encoding: "utf8", timeout: 30000 });
  assert.equal(made.status, 0, "mesh create failed: " + made.stderr);
  const field = (label) => (made.stdout.match(new RegExp("^" + label + ":\\s*(\\S+)", "m")) || [])[1];
  const mesh = { id: field("mesh id"), homeBundle: field("home bundle") };
  assert.ok(mesh.id && mesh.homeBundle, "mesh create printed no id or home bundle: " + made.stdout);
  return mesh;
}

// A home PC: `korvane -web` enrolled as the agent of `mesh`, its provider
// running in mock mode, asking for approvals ("ask me" as its ceiling).
async function startHome(name, mesh) {
  const addr = `127.0.0.1:${await freePort()}`;
  const work = path.join(tmp, name + "-work");
  for (const d of [work, path.join(tmp, name + "-home"), path.join(tmp, name + "-bin")]) fs.mkdirSync(d);
  const logPath = path.join(tmp, name + ".log");
  const child = startChild(korvaneBin, ["-web", "-no-open", "-addr", addr, "-config", path.join(tmp, name + ".json")],
    { env: { PATH: path.join(tmp, name + "-bin"), HOME: path.join(tmp, name + "-home"), TZ: "UTC" } }, logPath);
  const home = { name, addr, child, work, logPath };
  await until(`korvane ${name}`, async () => {
    if (child.exitCode !== null) throw new Error("korvane ended with status " + child.exitCode);
    home.url = loggedPageURL(logPath);
    return home.url && (await api(home, "GET", "/api/status"));
  });
  await api(home, "POST", "/api/enroll", { role: "provider", pairing: mesh.homeBundle, name, workdir: work });
  await api(home, "POST", "/api/provider/start", { mock: true });
  return home;
}

async function api(home, method, route, body) {
  const token = new URLSearchParams(new URL(home.url).hash.slice(1)).get("token");
  const res = await fetch(`http://${home.addr}${route}`, {
    method,
    headers: { Authorization: "Bearer " + token, Origin: `http://${home.addr}`,
      ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(10000),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${method} ${route} on ${home.name}: ${res.status} ${text}`);
  return JSON.parse(text);
}
const trustOf = async (home) => (await api(home, "GET", "/api/status")).trust;
const homeLog = (home) => fs.readFileSync(home.logPath, "utf8");

// A GET of the relay itself, its certificate held against the pinned key.
function relayGet(relay, route) {
  return new Promise((resolve, reject) => {
    const req = https.get({ host: "127.0.0.1", port: relay.port, path: route, rejectUnauthorized: false, timeout: 10000 },
      (res) => {
        const spki = res.socket.getPeerX509Certificate().publicKey.export({ type: "spki", format: "der" });
        if (crypto.createHash("sha256").update(spki).digest("base64") !== relay.pin) reject(new Error("another certificate"));
        let body = "";
        res.on("data", (d) => { body += d; });
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
      });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
  });
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shotDir, name + ".png"), fullPage: false });
}

// The element's text once it matches `re`; a timeout names what it showed instead.
async function waitText(page, selector, re, boundMs = WAIT_MS) {
  try {
    await page.waitForFunction(([sel, src, flags]) => {
      const el = document.querySelector(sel);
      return el && new RegExp(src, flags).test(el.textContent);
    }, [selector, re.source, re.flags], { timeout: boundMs });
  } catch {
    const now = await page.locator(selector).first().textContent({ timeout: 1000 }).catch(() => "<none>");
    throw new Error(`${selector} never matched ${re}; it shows ${JSON.stringify(now)}`);
  }
  return page.locator(selector).first().textContent();
}

// What the page keeps outside IndexedDB, read from the page itself.
const keptOutside = (page) => page.evaluate(() => ({
  local: Object.fromEntries(Object.entries(localStorage)),
  session: Object.fromEntries(Object.entries(sessionStorage)),
  cookies: document.cookie,
  url: location.href,
}));

const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3,
  userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Mobile Safari/537.36" };

describe("web client", { concurrency: false }, () => {
  let relay, hostileRelay, front, homes = {}, browser, context, page, hostilePage;

  before(async () => {
    fs.mkdirSync(shotDir, { recursive: true });
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-web-client-"));
    relay = await startRelay("relay");
    const frontPort = await freePort();
    hostileRelay = await startRelay("hostile-relay", { publicPort: frontPort });
    // The operator who turned hostile holds the relay's own certificate.
    front = await hostileFront({ port: frontPort, target: hostileRelay.port, cert: hostileRelay.cert, key: hostileRelay.key });
    homes.first = await startHome("first", createMesh(relay));
    homes.second = await startHome("second", createMesh(relay));
    homes.third = await startHome("third", createMesh(hostileRelay));

    browser = await chromium.launch({
      executablePath: chromiumBin,
      headless: true,
      timeout: 30000,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-proxy-server",
        // A pin of the two relays' keys, not a blanket ignore of certificate errors.
        `--ignore-certificate-errors-spki-list=${relay.pin},${hostileRelay.pin}`],
    });
    context = await browser.newContext(phone);
    context.setDefaultTimeout(WAIT_MS);
    page = await context.newPage();
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await front?.close();
    for (const h of Object.values(homes)) await stopChild(h.child);
    for (const r of [relay, hostileRelay]) if (r) await stopChild(r.child);
    if (tmp && !process.env.KORVANE_KEEP_TMP) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it("is served with strict headers, and not at all when the operator turns it off", async () => {
    const res = await relayGet(relay, "/app/");
    assert.equal(res.status, 200);
    const csp = res.headers["content-security-policy"] || "";
    const directives = Object.fromEntries(csp.split(";").map((d) => d.trim().split(/\s+/)).filter((d) => d[0])
      .map(([k, ...v]) => [k, v]));
    assert.deepEqual(directives["connect-src"], ["'self'"], csp);
    assert.deepEqual(directives["frame-ancestors"], ["'none'"], csp);
    const scripts = directives["script-src"] || directives["default-src"] || [];
    assert.ok(scripts.length > 0, "no script-src: " + csp);
    for (const s of scripts) assert.ok(s === "'self'", `script source ${s} in ${csp}`);

    const off = await startRelay("relay-off", { extra: ["--no-web-client"] });
    try {
      for (const p of ["/app/", "/app/index.html", "/app/app.js"]) assert.equal((await relayGet(off, p)).status, 404, p);
    } finally {
      await stopChild(off.child);
    }
  });
});
