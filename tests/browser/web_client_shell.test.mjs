// The web client's installed shell in Debian's Chromium, at a phone's size:
// the service worker answers the page from what it keeps, says when the
// relay serves other code and loads it only when asked, keeps no answer of
// /v1/, and opens offline with the relay's state said plainly.
//
//   node web_client_shell.test.mjs
//
// The files are served as they stand from src/web_client on 127.0.0.1, with
// the relay's policy; /v1/ is a relay that speaks only the base protocol.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../src/web_client");
const chromiumBin = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const watchdog = setTimeout(() => { console.error("watchdog fired after 120 s"); process.exit(1); }, 120000);
watchdog.unref();

const policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; " +
  "manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const types = { ".js": "text/javascript", ".css": "text/css", ".html": "text/html; charset=utf-8",
  ".svg": "image/svg+xml", ".webmanifest": "application/manifest+json" };

// The folder's files as the relay lists them in version.json.
function folderFiles() {
  const names = [];
  const walk = (dir) => {
    for (const f of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, f.name);
      if (f.isDirectory()) walk(full);
      else names.push(path.relative(root, full).split(path.sep).join("/"));
    }
  };
  walk(root);
  return names.filter((n) => n !== "README.md").sort();
}

// What the relay serves now: the hash in version.json, and a mark the test
// puts into the page to tell which code runs.
const served = { hash: "1111", mark: "" };
let server, browser, context, page;

before(async () => {
  server = http.createServer((req, res) => {
    const p = new URL(req.url, "http://x").pathname;
    if (p.startsWith("/v1/")) {
      res.statusCode = 404;  // a relay without the extensions
      return res.end("not found");
    }
    if (p === "/app/version.json") {
      res.setHeader("Content-Type", "application/json");
      return res.end(JSON.stringify({ version: "0.1.0", hash: served.hash, files: folderFiles() }));
    }
    const name = p === "/app/" ? "index.html" : p.replace(/^\/app\//, "");
    const file = path.join(root, name);
    if (!p.startsWith("/app/") || !file.startsWith(root) || !fs.existsSync(file)) {
      res.statusCode = 404;
      return res.end();
    }
    let body = fs.readFileSync(file, "utf8");
    if (name === "index.html") body = body.replace("<title>korvane</title>", `<title>korvane</title><meta name="mark" content="${served.mark}">`);
    res.setHeader("Content-Type", types[path.extname(file)] || "text/plain");
    res.setHeader("Content-Security-Policy", policy);
    res.setHeader("Cache-Control", "no-cache");
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  browser = await chromium.launch({ executablePath: chromiumBin, headless: true, timeout: 30000,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
  context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  page = await context.newPage();
  page.setDefaultTimeout(20000);
});

after(async () => {
  await browser?.close().catch(() => {});
  await new Promise((r) => server?.close(r) ?? r());
});

const mark = () => page.locator('meta[name="mark"]').getAttribute("content");

describe("the installed shell", { concurrency: false }, () => {
  it("installs, and opens a browser without an enrolment at the enrolment", async () => {
    served.mark = "first";
    await page.goto(`http://127.0.0.1:${server.address().port}/app/`);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    assert.equal(await page.evaluate(() => !!navigator.serviceWorker.controller), true);
    await page.getByRole("heading", { name: "Enrol this browser" }).waitFor();
    await page.getByRole("button", { name: "Settings" }).tap();
    await page.getByText("version 0.1.0 · 1111").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390);
  });

  it("keeps its code when the relay serves other code, says so, and loads it when asked", async () => {
    served.hash = "2222";
    served.mark = "second";
    await page.reload();
    const banner = page.getByRole("alert").filter({ hasText: "code changed" });
    await banner.waitFor();
    assert.equal(await banner.locator("p").textContent(),
      "the app's code changed on the relay: 0.1.0 · 1111 is running, 0.1.0 · 2222 is served");
    assert.equal(await mark(), "first");
    await page.getByRole("button", { name: "Load the new code" }).tap();
    await page.waitForFunction(() => document.querySelector('meta[name="mark"]')?.content === "second");
    await page.getByRole("button", { name: "Settings" }).tap();
    await page.getByText("version 0.1.0 · 2222").waitFor();
    assert.equal(await banner.isVisible(), false);
  });

  it("keeps no answer of /v1/, and offline opens the shell with the relay's state", async () => {
    const kept = await page.evaluate(async () => {
      const all = [];
      for (const name of await caches.keys()) for (const r of await (await caches.open(name)).keys()) all.push(new URL(r.url).pathname);
      return all;
    });
    // Every file the relay serves but the worker's own script: one not kept
    // is missing offline, and the page with it.
    const shell = folderFiles().filter((n) => n !== "sw.js").map((n) => (n === "index.html" ? "/app/" : "/app/" + n));
    assert.deepEqual(kept.filter((p) => p !== "/app/installed-version.json").sort(), shell.sort());
    assert.deepEqual(kept.filter((p) => p.startsWith("/v1/")), []);
    await context.setOffline(true);
    await page.reload();
    await page.getByRole("alert").filter({ hasText: "the relay cannot be reached" }).waitFor();
    assert.equal(await mark(), "second");
    await context.setOffline(false);
  });
});
