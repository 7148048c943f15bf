// The web client's own keeping, in Debian's Chromium: the conversations'
// bounds, what IndexedDB holds across a reload (non-extractable keys that
// still work), removing an enrolment with its conversations; and the home
// PC's presence as the device list shows it.
//
//   node web_client_store.test.mjs
//
// The files are served as they stand from src/web_client on 127.0.0.1.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { presenceFrom, presenceText, queuedText } from "../../src/web_client/presence.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../src/web_client");
const chromiumBin = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const watchdog = setTimeout(() => { console.error("watchdog fired after 120 s"); process.exit(1); }, 120000);
watchdog.unref();

let server, browser, page, origin;

before(async () => {
  server = http.createServer((req, res) => {
    const p = new URL(req.url, "http://x").pathname;
    if (p === "/") return res.end("<!doctype html><title>store</title>");
    const file = path.join(root, p.replace(/^\/app\//, ""));
    if (!p.startsWith("/app/") || !file.startsWith(root) || !fs.existsSync(file)) {
      res.statusCode = 404;
      return res.end();
    }
    res.setHeader("Content-Type", file.endsWith(".js") ? "text/javascript" : "text/plain");
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = "http://127.0.0.1:" + server.address().port;
  browser = await chromium.launch({ executablePath: chromiumBin, headless: true, timeout: 30000,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"] });
  page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(30000);
  await page.goto(origin + "/");
});

after(async () => {
  await browser?.close().catch(() => {});
  await new Promise((r) => server?.close(r) ?? r());
});

describe("conversation bounds", () => {
  // Each case builds conversations in the page (newest first) and says what is kept.
  const cases = [
    { name: "the newest 100 conversations", build: "many", want: { ids: 100, first: "c0", last: "c99" } },
    { name: "the latest 200 turns of one", build: "longTurns", want: { turns: 200, firstQ: "q50" } },
    // 2 × 18 MiB in UTF-8 (9 Mi two-byte characters each): counted in bytes, the oldest goes.
    { name: "32 MiB of text in bytes, the oldest first", build: "bigUtf8", want: { ids: 1, first: "c0" } },
    // The newest alone is over the bound: it keeps its latest turn.
    { name: "the newest keeps its latest turn", build: "hugeNewest", want: { ids: 1, turns: 1, firstQ: "q2" } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const got = await page.evaluate(async (build) => {
        const { bounded } = await import("/app/store.js");
        const conv = (id, turns) => ({ id, turns, updatedAt: 0 });
        const turn = (q, answer = "") => ({ question: q, answer });
        const mib = 1024 * 1024;
        const lists = {
          many: () => Array.from({ length: 101 }, (_, i) => conv("c" + i, [turn("q")])),
          longTurns: () => [conv("c0", Array.from({ length: 250 }, (_, i) => turn("q" + i)))],
          bigUtf8: () => [conv("c0", [turn("q", "é".repeat(9 * mib))]), conv("c1", [turn("q", "é".repeat(9 * mib))])],
          hugeNewest: () => [conv("c0", [turn("q0", "a".repeat(20 * mib)), turn("q1", "a".repeat(20 * mib)),
            turn("q2", "a".repeat(40 * mib))]), conv("c1", [turn("q")])],
        };
        const kept = bounded(lists[build]());
        return { ids: kept.length, first: kept[0].id, last: kept[kept.length - 1].id,
          turns: kept[0].turns.length, firstQ: kept[0].turns[0].question };
      }, c.build);
      for (const [k, v] of Object.entries(c.want)) assert.equal(got[k], v, k);
    });
  }

  it("titles: the first line with text, cut at 60 characters", async () => {
    const got = await page.evaluate(async () => {
      const { titleOf } = await import("/app/store.js");
      return [titleOf("\n  \n  fix the build\nand more"), titleOf("x".repeat(61)), titleOf(" \n "), titleOf("é".repeat(60))];
    });
    assert.deepEqual(got, ["fix the build", "x".repeat(60) + "…", "(empty question)", "é".repeat(60)]);
  });
});

describe("IndexedDB", () => {
  it("keeps enrolments with working non-extractable keys and bounded conversations across a reload", async () => {
    await page.evaluate(async () => {
      const store = await import("/app/store.js");
      const sign = await crypto.subtle.generateKey({ name: "Ed25519" }, false, ["sign", "verify"]);
      for (const id of ["e1", "e2"]) {
        await store.putEnrolment({ id, label: id, createdAt: id === "e1" ? 1 : 2, identity: { sign }, token: "t-" + id });
      }
      for (let i = 0; i < 101; i++) {
        await store.putConversation({ id: "c" + i, enrolment: i % 2 ? "e1" : "e2", updatedAt: i + 1, turns: [] });
      }
    });
    await page.reload();
    const got = await page.evaluate(async () => {
      const store = await import("/app/store.js");
      const list = await store.enrolments();
      const key = list[0].identity.sign.privateKey;
      const sig = await crypto.subtle.sign({ name: "Ed25519" }, key, new Uint8Array([1, 2, 3]));
      const convs = await store.conversations();
      return { ids: list.map((e) => e.id), extractable: key.extractable, sigBytes: sig.byteLength,
        count: convs.length, newest: convs[0].id, oldestGone: !convs.some((c) => c.id === "c0") };
    });
    assert.deepEqual(got, { ids: ["e1", "e2"], extractable: false, sigBytes: 64, count: 100, newest: "c100", oldestGone: true });
  });

  it("removing an enrolment forgets it and only its conversations", async () => {
    const got = await page.evaluate(async () => {
      const store = await import("/app/store.js");
      await store.removeEnrolment("e1");
      const convs = await store.conversations();
      return { ids: (await store.enrolments()).map((e) => e.id), left: convs.length,
        others: convs.every((c) => c.enrolment === "e2") };
    });
    assert.deepEqual(got, { ids: ["e2"], left: 50, others: true });
  });
});

describe("presence of the home PC", () => {
  const now = new Date(2026, 0, 5, 15, 0, 0);
  const at = (...a) => new Date(...a).toISOString();
  const agent = (id, more = {}) => ({ device_id: id, role: "agent", public_key: "K" + id, ...more });
  const pin = { homeKey: "H", homeSealKey: "Kb", homeDeviceID: "" };
  const cases = [
    ["polled 20 s ago", [agent("a", { last_poll: at(2026, 0, 5, 14, 59, 40) })], true, null, "home PC online", ""],
    ["polled earlier today", [agent("a", { last_poll: at(2026, 0, 5, 14, 3) })], true, null,
      "home PC offline since 14:03", "queued: it will run when the home PC is back"],
    ["polled another day", [agent("a", { last_poll: at(2026, 0, 4, 14, 3) })], true, null,
      "home PC offline since 2026/01/04 14:03", "queued: it will run when the home PC is back"],
    ["never polled", [agent("a", { last_seen: at(2026, 0, 5, 14, 59) })], true, null,
      "home PC not running the provider", "queued: it will run when the home PC is back"],
    ["a relay without presence goes by last_seen", [agent("a", { last_seen: at(2026, 0, 5, 14, 59, 50) })], false, null,
      "home PC online", ""],
    ["no agent", [{ device_id: "r", role: "remote" }], true, null, "no home PC in this mesh yet",
      "queued: it will run when the home PC is back"],
    // The pinned one by its key is the oldest listing it (listed last), not the first agent.
    ["the pinned key, not the first agent", [agent("a", { last_poll: at(2026, 0, 5, 14, 59, 50) }),
      agent("b", { last_poll: at(2026, 0, 5, 9, 0) })], true, pin, "home PC offline since 09:00",
    "queued: it will run when the home PC is back"],
    ["the pinned device is gone", [agent("a", { last_poll: at(2026, 0, 5, 14, 59) })], true,
      { ...pin, homeDeviceID: "b" },
      "the pinned home PC is no longer in this mesh: enrol again with a new invite from it", ""],
  ];
  for (const [name, devices, reports, p, text, queued] of cases) {
    it(name, () => {
      const seen = presenceFrom(devices, reports, now, p);
      assert.equal(presenceText(seen, now), text);
      assert.equal(queuedText(seen), queued);
    });
  }
});
