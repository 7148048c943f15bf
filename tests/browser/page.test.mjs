// The browser page in Debian's Chromium, against the real korvane-relay and two
// real `korvane -web` processes (a home PC and a client PC), all on 127.0.0.1.
//
//   node page.test.mjs KORVANE_BIN RELAY_BIN SCREENSHOT_DIR
//
// The steps share one mesh and run in order: each builds on the state the one
// before left. Every wait is bounded, only the processes started here are
// stopped (by pid), and a watchdog ends the run should anything hang.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { adopt, freePort, loggedPageURL, sleep, startChild, stopChild, until, watchdog } from "./processes.mjs";

const [korvaneBin, relayBin, shotDir, modelServerBin] = process.argv.slice(2);
if (!korvaneBin || !relayBin || !shotDir || !modelServerBin) {
  console.error("usage: node page.test.mjs KORVANE_BIN RELAY_BIN SCREENSHOT_DIR MODEL_SERVER_BIN");
  process.exit(2);
}
const chromiumBin = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";

const WAIT_MS = 20000;
watchdog("browser test", 420000);

// The page address each korvane logged, with the access token of its start.
const pageURL = {};
const tokenOf = (addr) => new URLSearchParams(new URL(pageURL[addr]).hash.slice(1)).get("token");

async function status(addr) {
  const res = await fetch(`http://${addr}/api/status`, {
    headers: { Authorization: "Bearer " + tokenOf(addr) }, signal: AbortSignal.timeout(5000) });
  assert.equal(res.status, 200);
  return res.json();
}

// The id's text once it matches `re`; a timeout names what it showed instead.
async function waitText(page, id, re, boundMs = WAIT_MS) {
  try {
    await page.waitForFunction(
      ([id, src, flags]) => new RegExp(src, flags).test(document.getElementById(id).textContent),
      [id, re.source, re.flags], { timeout: boundMs });
  } catch (e) {
    const now = await page.locator("#" + id).textContent().catch(() => "<unreadable>");
    throw new Error(`#${id} never matched ${re}; it shows ${JSON.stringify(now)}`);
  }
  return page.locator("#" + id).textContent();
}

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const text = (page, id) => page.locator("#" + id).textContent();
const cls = (page, id) => page.locator("#" + id).getAttribute("class");
const disabled = (page, id) => page.locator("#" + id).isDisabled();

async function shot(page, name) {
  await page.screenshot({ path: path.join(shotDir, name + ".png"), fullPage: true });
}

// The page's status, as korvane answers it but for the number of requests waiting.
function routeWaiting(page, count) {
  return page.route("**/api/status", async (route) => {
    const res = await route.fetch();
    const doc = await res.json();
    doc.approvals_waiting = count();
    route.fulfill({ response: res, body: JSON.stringify(doc) });
  });
}

// The relay's own word on what it serves; its certificate is self-signed,
// pinned by the devices and not by this test.
function relayFeatures(port) {
  return new Promise((resolve, reject) => {
    const req = https.get({ host: "127.0.0.1", port, path: "/v1/relay", rejectUnauthorized: false, timeout: 5000 },
      (res) => {
        let body = "";
        res.on("data", (d) => { body += d; });
        res.on("end", () => resolve(JSON.parse(body).features || []));
      });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
  });
}

// What a real QR decoder reads in an image file.
function decodeQr(file) {
  const r = spawnSync("zbarimg", ["--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file],
    { encoding: "utf8", timeout: 30000 });
  assert.equal(r.status, 0, "zbarimg found no code: " + r.stderr);
  return r.stdout.replace(/\n$/, "");
}

const agentPills = (page) => page.$$eval("#agents .pill", (els) => els.map((e) => [e.textContent, e.className]));

describe("browser page", { concurrency: false }, () => {
  let tmp, relay, home, client, startClient, browser, homePage, clientPage, evil;
  let homeAddr, clientAddr, relayPort, evilPort, mesh;

  before(async () => {
    fs.mkdirSync(shotDir, { recursive: true });
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-browser-"));
    for (const d of ["work", "outside", "bin-home", "bin-none", "home-home", "home-client"])
      fs.mkdirSync(path.join(tmp, d));

    // The home PC's search path holds a `claude` that cannot tell its version
    // and a `codex` that can; the client PC's finds no tool at all.
    fs.writeFileSync(path.join(tmp, "bin-home", "claude"), "#!/bin/sh\nexit 3\n", { mode: 0o755 });
    fs.writeFileSync(path.join(tmp, "bin-home", "codex"), "#!/bin/sh\necho 'codex-cli 9.9.9'\n", { mode: 0o755 });
    // The home PC opens "the browser" through this, which notes what it was given.
    fs.writeFileSync(path.join(tmp, "bin-home", "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${tmp}/opened'\n`,
      { mode: 0o755 });

    relayPort = await freePort();
    const relayData = path.join(tmp, "relay");
    const publicURL = `https://localhost:${relayPort}`;
    // Polls held 2 s at the most: a stopped provider's abandoned poll is soon over.
    relay = startChild(relayBin, ["serve", "--data", relayData, "--addr", `127.0.0.1:${relayPort}`,
      "--public-url", publicURL, "--poll-wait", "2s"], {}, path.join(tmp, "relay.log"));
    await until("the relay to listen", () => relay.output.includes("listening on"));

    const made = spawnSync(relayBin, ["mesh", "create", "--data", relayData, "--public-url", publicURL],
      { encoding: "utf8", timeout: 30000 });
    assert.equal(made.status, 0, "mesh create failed: " + made.stderr);
    const field = (label) => (made.stdout.match(new RegExp("^" + label + ":\\s*(\\S+)", "m")) || [])[1];
    mesh = { id: field("mesh id"), bundle: field("bundle"), homeBundle: field("home bundle") };
    assert.ok(mesh.id && mesh.bundle && mesh.homeBundle, "mesh create printed no id or bundles: " + made.stdout);

    homeAddr = `127.0.0.1:${await freePort()}`;
    clientAddr = `127.0.0.1:${await freePort()}`;
    const web = (addr, name, binDir, open = false) => startChild(korvaneBin,
      ["-web", ...(open ? [] : ["-no-open"]), "-addr", addr, "-config", path.join(tmp, name + ".json")],
      { env: { PATH: path.join(tmp, binDir), HOME: path.join(tmp, "home-" + name), TZ: "UTC" } },
      path.join(tmp, name + ".log"));
    home = web(homeAddr, "home", "bin-home", true);
    startClient = () => web(clientAddr, "client", "bin-none");
    client = startClient();
    for (const [addr, child, name] of [[homeAddr, home, "home"], [clientAddr, client, "client"]]) {
      await until(`korvane on ${addr}`, async () => {
        if (child.exitCode !== null) throw new Error("korvane ended with status " + child.exitCode);
        pageURL[addr] = loggedPageURL(path.join(tmp, name + ".log"));
        return pageURL[addr] && (await status(addr)) !== undefined;
      });
    }

    // A page of another origin on loopback that tries to drive the home PC's API.
    evilPort = await freePort();
    evil = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(evilPage(homeAddr, mesh.bundle));
    });
    await new Promise((r) => evil.listen(evilPort, "127.0.0.1", r));

    browser = await chromium.launch({
      executablePath: chromiumBin,
      headless: true,
      timeout: 30000,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-proxy-server", "--disable-features=HttpsUpgrades",
        // One made-up name that points at loopback, as a rebinding attacker's would.
        "--host-resolver-rules=MAP rebind.test 127.0.0.1"],
    });
    const context = await browser.newContext({ viewport: { width: 1000, height: 900 } });
    context.setDefaultTimeout(WAIT_MS);
    homePage = await context.newPage();
    clientPage = await context.newPage();
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await new Promise((r) => (evil ? evil.close(r) : r()));
    for (const c of [home, client, relay]) if (c) await stopChild(c);
    if (tmp && !process.env.KORVANE_KEEP_TMP) fs.rmSync(tmp, { recursive: true, force: true });
  });

  it("without the printed address, says how to open the page and shows nothing", async () => {
    const page = await browser.newPage();  // a context of its own: no cookie
    await page.goto(`http://${homeAddr}/`);
    assert.equal(await waitText(page, "conn", /^locked/), "locked: open the address korvane printed");
    assert.equal(await page.locator("#locked").isVisible(), true);
    assert.match(await text(page, "locked"), /#token=/);
    assert.equal(await text(page, "logs"), "");
    await shot(page, "00-locked");
    await page.close();
  });

  it("shows an unenrolled PC with its agent tools", async () => {
    // The home PC's page through the file korvane opened the browser on; the
    // client's through its logged address.
    const opened = await until("the browser to be opened", () =>
      fs.existsSync(path.join(tmp, "opened")) && fs.readFileSync(path.join(tmp, "opened"), "utf8"));
    assert.ok(!opened.includes(tokenOf(homeAddr)), "the opener was given the token: " + opened);
    await homePage.goto("file://" + opened);
    await homePage.waitForURL(`http://${homeAddr}/`);
    await clientPage.goto(pageURL[clientAddr]);
    for (const [page, addr] of [[homePage, homeAddr], [clientPage, clientAddr]]) {
      assert.equal(await page.title(), "korvane");
      // The token left the address bar, and went into no cookie.
      assert.equal(page.url(), `http://${addr}/`);
      assert.equal(await page.locator("#locked").isHidden(), true);
      // No relay is configured yet: the pill names what the status says.
      assert.equal((await status(addr)).server, "");
      assert.equal(await waitText(page, "conn", /^relay transport · /), "relay transport · ");
      assert.equal(await cls(page, "conn"), "pill ok");
      assert.equal(await waitText(page, "provState", /./), "not enrolled");
      assert.equal(await disabled(page, "provStart"), true);
      assert.equal(await disabled(page, "ask"), true);
      assert.equal(await disabled(page, "provStop"), false);
      assert.equal(await page.inputValue("#server"), "https://localhost:8788");
      assert.match(await text(page, "wg"), /^Built-in relay: outbound TLS with pinned cert/);
      assert.match(await text(page, "logs"), /local UI: http:\/\/127\.0\.0\.1:\d+\/#token=[A-Za-z0-9_-]{43} \(config /);
    }
    // No cookie holds the token, and a listener of another user on another
    // port of 127.0.0.1 hears none of it when the browser is sent there.
    assert.deepEqual(await homePage.context().cookies(), []);
    const heard = [];
    const other = http.createServer((req, res) => {
      heard.push(req.method + " " + req.url + " " + JSON.stringify(req.headers));
      res.end("hello");
    });
    const otherPort = await freePort();
    await new Promise((r) => other.listen(otherPort, "127.0.0.1", r));
    try {
      const visit = await homePage.context().newPage();
      for (const p of ["/", "/api/status"]) await visit.goto(`http://127.0.0.1:${otherPort}${p}`);
      assert.equal(await visit.evaluate(() => sessionStorage.length), 0);
      await visit.close();
    } finally {
      other.closeAllConnections();
      await new Promise((r) => other.close(r));
    }
    assert.ok(heard.length >= 2, "the other port heard nothing: " + heard);
    for (const h of heard) for (const addr of [homeAddr, clientAddr]) assert.ok(!h.includes(tokenOf(addr)), h);
    assert.deepEqual(await agentPills(clientPage), [
      ["claude not found", "pill bad"], ["codex not found", "pill bad"], ["antigravity not found", "pill bad"]]);
    assert.deepEqual(await agentPills(homePage), [
      ["claude", "pill ok"], ["codex codex-cli 9.9.9", "pill ok"], ["antigravity not found", "pill bad"]]);
    await shot(homePage, "01-home-unenrolled");
    await shot(clientPage, "02-client-unenrolled");
  });

  it("draws the dark theme, and one column of fields on a narrow screen", async () => {
    const look = await homePage.evaluate(() => {
      const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      return {
        body: css("body", "backgroundColor"), card: css(".card", "backgroundColor"),
        button: css("#enroll", "backgroundColor"), stop: css("#provStop", "backgroundColor"),
        disabled: css("#provStart", "opacity"), columns: css(".grid", "gridTemplateColumns").split(" ").length,
      };
    });
    assert.deepEqual(look, {
      body: "rgb(13, 17, 23)", card: "rgb(22, 27, 34)", button: "rgb(47, 129, 247)",
      stop: "rgb(33, 38, 45)", disabled: "0.45", columns: 2,
    });
    await homePage.setViewportSize({ width: 600, height: 900 });
    const narrow = await homePage.evaluate(() => getComputedStyle(document.querySelector(".grid")).gridTemplateColumns.split(" ").length);
    await shot(homePage, "03-home-narrow");
    await homePage.setViewportSize({ width: 1000, height: 900 });
    assert.equal(narrow, 1);
  });

  it("reports a failed enrolment in red and enrols nothing", async () => {
    await clientPage.selectOption("#role", "consumer");
    await clientPage.click("#enroll");  // no pairing code
    const msg = await waitText(clientPage, "enrollMsg", /./);
    assert.equal(await cls(clientPage, "enrollMsg"), "bad");
    assert.ok(msg.endsWith("\n"), "the plain-text error keeps its line feed: " + JSON.stringify(msg));
    assert.equal((await status(clientAddr)).consumer_enrolled, false);
  });

  it("enrols the home PC as provider and the other as client through the form", async () => {
    await homePage.fill("#name", "home-pc");
    await homePage.fill("#pairing", mesh.homeBundle);
    await homePage.fill("#workdir", path.join(tmp, "work"));
    // The button waits for the enrolment: a second one cannot start meanwhile.
    // Read in the same turn as the click, since a relay on loopback can
    // answer before a second look.
    assert.equal(await homePage.evaluate(() => {
      const b = document.getElementById("enroll");
      b.click();
      return b.disabled;
    }), true);
    assert.match(await waitText(homePage, "enrollMsg", /^enrolled/), /^enrolled \(agent, device \S+\)$/);
    assert.equal(await disabled(homePage, "enroll"), false);
    assert.equal(await cls(homePage, "enrollMsg"), "ok");
    assert.equal(await waitText(homePage, "provState", /stopped/), "stopped");
    assert.equal(await disabled(homePage, "provStart"), false);
    assert.equal(await disabled(homePage, "ask"), true);
    // The refresh fills the empty mesh field from the configuration.
    assert.equal(await homePage.inputValue("#mesh"), mesh.id);
    assert.equal(await text(homePage, "conn"), `relay transport · https://localhost:${relayPort}`);
    await shot(homePage, "04-home-enrolled");

    await clientPage.fill("#name", "laptop");
    await clientPage.fill("#pairing", mesh.bundle);
    await clientPage.fill("#mesh", "typed-by-user");
    await clientPage.click("#enroll");
    assert.match(await waitText(clientPage, "enrollMsg", /^enrolled/), /^enrolled \(remote, device \S+\)$/);
    await until("Ask to be enabled", async () => !(await disabled(clientPage, "ask")));
    assert.equal(await text(clientPage, "provState"), "not enrolled");
    // What the user typed is never overwritten by a refresh.
    assert.equal(await clientPage.inputValue("#mesh"), "typed-by-user");
    const s = await status(clientAddr);
    assert.equal(s.consumer_enrolled, true);
    assert.equal(s.mesh_id, mesh.id);
    // The home PC is enrolled but its provider has never polled.
    assert.equal(await waitText(clientPage, "home", /not running/), "home PC not running the provider");
    assert.equal(await cls(clientPage, "home"), "pill bad");
    await shot(clientPage, "05-client-enrolled");
  });

  it("starts the provider in mock mode", async () => {
    await homePage.check("#mock");
    await homePage.click("#provStart");
    assert.equal(await waitText(homePage, "provState", /running/), "running");
    assert.equal(await disabled(homePage, "provStart"), true);
    const s = await status(homeAddr);
    assert.equal(s.provider_running, true);
    assert.equal(s.mock, true);
    await shot(homePage, "06-provider-running");
  });

  it("shows the home PC online once its provider polls", async () => {
    assert.equal(await waitText(clientPage, "home", /online/), "home PC online");
    assert.equal(await cls(clientPage, "home"), "pill ok");
    assert.equal((await status(clientAddr)).home.state, "online");
    // The home PC itself is no client: it shows no home PC.
    assert.equal(await homePage.locator("#home").isHidden(), true);
    assert.equal((await status(homeAddr)).home, undefined);
  });

  it("refuses a blank prompt and polls for nothing", async () => {
    const polls = [];
    const onRequest = (r) => { if (r.url().includes("/api/job")) polls.push(r.url()); };
    clientPage.on("request", onRequest);
    await clientPage.fill("#prompt", "  \n ");
    await clientPage.click("#ask");
    assert.equal(await waitText(clientPage, "askState", /prompt required/), "prompt required\n");
    await sleep(2000);  // longer than one polling period
    clientPage.off("request", onRequest);
    assert.deepEqual(polls, []);
    assert.equal(await clientPage.locator("#answer").isHidden(), true);
  });

  it("asks the home PC and shows the answer", async () => {
    const prompt = "What is a relay?";
    await clientPage.fill("#prompt", prompt);
    // The mock can answer between two looks at the page: every line the
    // page shows is recorded instead.
    await clientPage.evaluate(() => {
      const box = document.getElementById("askState");
      window.askLines = [];
      new MutationObserver(() => window.askLines.push(box.textContent))
        .observe(box, { childList: true, characterData: true, subtree: true });
    });
    await clientPage.click("#ask");
    const id = (await waitText(clientPage, "askState", /^job /)).split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
    const lines = await clientPage.evaluate(() => window.askLines.filter((l) => l));
    assert.match(lines[0], new RegExp(`^job ${id} \\S+ — waiting for home PC…$`), lines.join(" | "));
    await clientPage.locator("#answer").waitFor({ state: "visible" });
    const answer = await text(clientPage, "answer");
    assert.ok(answer.startsWith(`[korvane mock] home agent received: "${prompt}"`), answer);
    assert.ok(!answer.includes("Error:"), answer);
    // The mock's one progress line stays above the answer, as text.
    assert.equal(await text(clientPage, "transcript"), "[korvane mock] working on it\n");
    assert.equal(await clientPage.locator("#cancel").isHidden(), true);
    await shot(clientPage, "07-answer");
    // The home PC's own page logs the job it answered, at a later refresh.
    await waitText(homePage, "logs", new RegExp(`job ${id} done`));
  });

  it("continues the conversation: the mock counts the turns of its session", async () => {
    const firstAnswer = await text(clientPage, "answer");
    const convs = async () => clientPage.$$eval("#convList .conv .t", (els) => els.map((e) => e.textContent));
    assert.deepEqual(await convs(), ["What is a relay?"]);
    assert.equal(await clientPage.locator("#newFields").isHidden(), true);  // folder and agent are the conversation's
    for (const [n, prompt] of [[2, "And a mesh?"], [3, "Thanks, one more"]]) {
      const before = (await text(clientPage, "askState")).split(" ")[1];
      await clientPage.fill("#prompt", prompt);
      await clientPage.click("#ask");
      const id = (await waitText(clientPage, "askState", new RegExp(`^job (?!${before} )`))).split(" ")[1];
      assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
      assert.match(await waitText(clientPage, "answer", new RegExp(`turn ${n} of session mock-`)),
        new RegExp(`^\\[korvane mock\\] home agent received: "${escapeRe(prompt)}".*\\(turn ${n} of session mock-[0-9a-f]+\\)$`));
      assert.equal(await text(clientPage, "question"), prompt);
    }
    // The earlier turns stay above, question and answer, as text.
    const earlier = await clientPage.$$eval("#turns .turn", (els) =>
      els.map((e) => [e.querySelector(".q").textContent, e.querySelector(".a").textContent]));
    assert.deepEqual(earlier.map(([q]) => q), ["What is a relay?", "And a mesh?"]);
    assert.equal(earlier[0][1], firstAnswer);
    assert.match(earlier[1][1], /turn 2 of session/);
    assert.deepEqual(await convs(), ["What is a relay?"]);
    await shot(clientPage, "30-conversation-three-turns");
  });

  it("starts a second conversation and switches between the two", async () => {
    await clientPage.click("#newConv");
    assert.equal(await clientPage.locator("#newFields").isVisible(), true);
    assert.equal(await clientPage.locator("#current").isHidden(), true);
    await clientPage.fill("#prompt", "Another topic");
    await clientPage.click("#ask");
    // The mock can answer before a read shows the job waiting.
    const id = (await waitText(clientPage, "askState", /^job \S+ (\S+ — waiting|done$|failed$)/)).split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
    assert.doesNotMatch(await text(clientPage, "answer"), /turn \d/);  // a new session
    await until("two conversations, newest first", async () => JSON.stringify(
      await clientPage.$$eval("#convList .conv .t", (els) => els.map((e) => e.textContent))) ===
      JSON.stringify(["Another topic", "What is a relay?"]));
    assert.equal(await clientPage.locator("#turns .turn").count(), 0);

    await clientPage.click("#convList .conv >> nth=1");
    await until("the first thread", async () => (await clientPage.locator("#turns .turn").count()) === 2);
    assert.equal(await text(clientPage, "convTitle"), "What is a relay?");
    assert.match(await text(clientPage, "answer"), /turn 3 of session/);
    assert.equal(await clientPage.getAttribute("#convList .conv >> nth=1", "class"), "conv sel");
    await shot(clientPage, "31-switched-to-first");
    await clientPage.setViewportSize({ width: 600, height: 900 });
    const stacked = await clientPage.evaluate(() => getComputedStyle(document.querySelector(".convo")).gridTemplateColumns.split(" ").length);
    await shot(clientPage, "32-conversations-narrow");
    await clientPage.setViewportSize({ width: 1000, height: 900 });
    assert.equal(stacked, 1);
    await clientPage.click("#newConv");
  });

  it("shows a failed job as Error: with the provider's reason", async () => {
    const outside = path.join(tmp, "outside");
    await clientPage.click("#newConv");
    await clientPage.fill("#askCwd", outside);
    await clientPage.fill("#prompt", "list the files");
    await clientPage.click("#ask");
    const first = await waitText(clientPage, "askState", /^job \S+ (\S+ — waiting|done$|failed$)/);
    const id = first.split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", new RegExp(`^job ${id} (done|failed)$`), 30000), `job ${id} failed`);
    await clientPage.locator("#answer").waitFor({ state: "visible" });
    const answer = await text(clientPage, "answer");
    assert.match(answer, /^Error: .*is outside the provider workdir.*\n/);
    await shot(clientPage, "08-failed-job");
    await clientPage.click("#newConv");
    await clientPage.fill("#askCwd", "");
  });

  it("stops the provider", async () => {
    await homePage.click("#provStop");
    assert.equal(await waitText(homePage, "provState", /stopped/), "stopped");
    assert.equal(await disabled(homePage, "provStart"), false);
    assert.equal((await status(homeAddr)).provider_running, false);
  });

  it("turns the start-up settings on and off, each where it belongs", async () => {
    const configPath = path.join(tmp, "home.json");
    const entry = path.join(tmp, "home-home", ".config", "autostart", "korvane.desktop");
    assert.equal(await homePage.isChecked("#resumeProvider"), false);
    assert.equal(await homePage.isChecked("#startWithSystem"), false);
    await homePage.check("#resumeProvider");
    await until("the setting saved", () => JSON.parse(fs.readFileSync(configPath, "utf8")).resume_provider === true);
    assert.equal((await status(homeAddr)).resume_provider, true);
    // No systemctl on this PC's search path: an XDG autostart entry that
    // starts this very program with its configuration.
    await homePage.check("#startWithSystem");
    await until("the autostart entry", () => fs.existsSync(entry));
    const exec = fs.readFileSync(entry, "utf8").match(/^Exec=(.*)$/m)[1];
    assert.equal(exec, `"${fs.realpathSync(korvaneBin)}" "-web" "-no-open" "-config" "${configPath}"`);
    assert.equal((await status(homeAddr)).start_with_system, true);
    await shot(homePage, "40-start-up-settings-on");
    await homePage.uncheck("#startWithSystem");
    await until("the entry removed", () => !fs.existsSync(entry));
    await homePage.uncheck("#resumeProvider");
    await until("the setting cleared", () => !JSON.parse(fs.readFileSync(configPath, "utf8")).resume_provider);
    await until("the boxes to follow the status", async () =>
      !(await homePage.isChecked("#startWithSystem")) && !(await homePage.isChecked("#resumeProvider")));
  });

  it("shows the home PC offline once its provider has stopped polling", async () => {
    // 30 s after the last poll, asked every 10 s, shown at the next refresh.
    const line = await waitText(clientPage, "home", /offline since/, 60000);
    assert.match(line, /^home PC offline since \d\d:\d\d$/);
    assert.equal(await cls(clientPage, "home"), "pill bad");
    assert.equal((await status(clientAddr)).home.state, "offline");
    await shot(clientPage, "41-home-offline");
  });

  it("cancels a queued job at once and shows why it ended", async () => {
    // The provider is stopped: nothing picks the job up once the relay has
    // given up the poll the provider abandoned when it stopped (it would hand
    // the job to that poll).
    await sleep(2500);
    await clientPage.click("#newConv");
    await clientPage.fill("#prompt", "nobody is home");
    await clientPage.click("#ask");
    const first = await waitText(clientPage, "askState", /^job \S+ \S+ — queued: it will run when the home PC is back$/);
    const id = first.split(" ")[1];
    assert.equal(await clientPage.locator("#cancel").isVisible(), true);
    assert.equal(await disabled(clientPage, "cancel"), false);
    assert.equal(await text(clientPage, "cancel"), "Cancel");
    await shot(clientPage, "20-queued-with-cancel");
    await clientPage.click("#cancel");
    assert.equal(await waitText(clientPage, "askState", new RegExp(`^job ${id} (done|failed)$`)), `job ${id} failed`);
    await clientPage.locator("#answer").waitFor({ state: "visible" });
    assert.equal(await text(clientPage, "answer"), "Error: cancelled by the client\n");
    assert.equal(await clientPage.locator("#cancel").isHidden(), true);
    assert.equal(await clientPage.locator("#transcript").isHidden(), true);
    await shot(clientPage, "21-queued-cancelled");
  });

  // A slow `agy` on the home PC: prints steps, then waits in a child process
  // until it is stopped. Each leaves its process id behind.
  let slow;
  it("starts a long job on a real agent tool with Cancel at hand", async () => {
    slow = { pids: path.join(tmp, "agy.pids") };
    fs.writeFileSync(path.join(tmp, "bin-home", "agy"),
      "#!/bin/sh\ncase \"$1\" in --version) echo 'agy 0.1'; exit 0;; esac\n" +
      `echo $$ >> '${slow.pids}'\n` +
      "echo '<img src=x onerror=\"window.injected=1\"> is a tag in the output'\n" +
      "for n in 1 2 3; do echo \"step $n of the slow agent\"; /bin/sleep 0.3; done\n" +
      `/bin/sleep 120 & echo $! >> '${slow.pids}'\nwait\necho finished\n`,
      { mode: 0o755 });
    await homePage.uncheck("#mock");
    await homePage.click("#provStart");
    assert.equal(await waitText(homePage, "provState", /running/), "running");
    await clientPage.click("#newConv");
    await clientPage.selectOption("#askBackend", "antigravity");
    await clientPage.fill("#prompt", "take your time");
    await clientPage.click("#ask");
    // The client may not have seen the home PC back yet (it asks every 10 s).
    const first = await waitText(clientPage, "askState", /^job \S+ (\S+ — (waiting|queued)|running$)/);
    slow.id = first.split(" ")[1];
    // Both the tool and its child have started.
    await until("the slow agent to run", () => fs.existsSync(slow.pids) &&
      fs.readFileSync(slow.pids, "utf8").trim().split("\n").length === 2, 30000);
    assert.equal(await disabled(clientPage, "cancel"), false);
  });

  it("shows the agent's transcript growing while the job runs", async () => {
      const seen = await waitText(clientPage, "transcript", /step 3 of the slow agent/, 15000);
      assert.match(seen, /step 1 of the slow agent\nstep 2 of the slow agent\nstep 3 of the slow agent/);
      assert.equal(await clientPage.locator("#transcript").isVisible(), true);
      // Output is text on the page, never markup.
      assert.match(seen, /<img src=x onerror="window.injected=1"> is a tag in the output/);
      assert.equal(await clientPage.locator("#transcript img").count(), 0);
      assert.equal(await clientPage.evaluate(() => window.injected), undefined);
      assert.match(await text(clientPage, "askState"), new RegExp(`^job ${slow.id} running$`));
      assert.equal(await clientPage.locator("#answer").isHidden(), true);
      await shot(clientPage, "22-running-transcript");
    });

  it("cancels the running job: the agent and its child are stopped", async () => {
    await shot(clientPage, "23-running-before-cancel");
    await clientPage.click("#cancel");
    const ended = await waitText(clientPage, "askState", new RegExp(`^job ${slow.id} (done|failed)$`), 30000);
    assert.equal(ended, `job ${slow.id} failed`);
    await clientPage.locator("#answer").waitFor({ state: "visible" });
    assert.match(await text(clientPage, "answer"), /^Error: cancelled by the client\n/);
    assert.equal(await clientPage.locator("#cancel").isHidden(), true);
    await shot(clientPage, "24-running-cancelled");
    // Gone, or a zombie nobody has reaped yet.
    const alive = (pid) => {
      try { return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8")); } catch { return false; }
    };
    const pids = fs.readFileSync(slow.pids, "utf8").trim().split("\n").map(Number);
    await until("the slow agent and its child to be gone", () => pids.every((p) => !alive(p)), 10000);
    await homePage.click("#provStop");
    assert.equal(await waitText(homePage, "provState", /stopped/), "stopped");
    await clientPage.click("#newConv");
    await clientPage.selectOption("#askBackend", "");
  });

  it("answers a conversation of two turns with the real claude through a scripted model", async () => {
    // The scripted model on loopback: a tool use and an answer streamed in
    // pieces, then the follow-up's answer.
    const script = path.join(tmp, "model-script.json");
    fs.writeFileSync(script, JSON.stringify([
      { tool: { name: "Bash", input: { command: "echo hi from the tool" } }, in: 120, out: 8 },
      { text: "The tool said hi.", pieces: 3, pause_ms: 200, in: 150, out: 6 },
      { text: "Still hi: I remember.", in: 200, out: 7 },
    ]));
    const model = spawn(modelServerBin, ["anthropic", script], { stdio: ["pipe", "pipe", "inherit"] });
    adopt(model);
    let modelOut = "";
    model.stdout.on("data", (d) => { modelOut += d; });
    await until("the model to listen", () => /^claude: \S+$/m.test(modelOut));
    const modelURL = modelOut.match(/^listening on (\S+)$/m)[1];
    const realClaude = modelOut.match(/^claude: (\S+)$/m)[1];
    const claudeHome = path.join(tmp, "claude-home");
    fs.mkdirSync(claudeHome, { recursive: true });
    // The home PC's `claude` is the real one, pointed at the model and nowhere else.
    const fakeClaude = fs.readFileSync(path.join(tmp, "bin-home", "claude"));
    fs.writeFileSync(path.join(tmp, "bin-home", "claude"),
      `#!/bin/sh\nexport HOME='${claudeHome}' ANTHROPIC_BASE_URL='${modelURL}' ANTHROPIC_API_KEY=sk-test ` +
      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 CLAUDE_CODE_MAX_RETRIES=0 " +
      `PATH="$PATH:/usr/bin:/bin"\nexec '${realClaude}' "$@"\n`, { mode: 0o755 });
    try {
      await homePage.click("#provStart");
      assert.equal(await waitText(homePage, "provState", /running/), "running");
      await clientPage.click("#newConv");
      await clientPage.selectOption("#askBackend", "claude");
      for (const [prompt, answer, transcript] of [
        ["say hi through the shell", "The tool said hi.", "\u25B6 Bash: echo hi from the tool\nThe tool said hi.\n"],
        ["do you still know?", "Still hi: I remember.", "Still hi: I remember.\n"],
      ]) {
        const before = (await text(clientPage, "askState")).split(" ")[1];
        await clientPage.fill("#prompt", prompt);
        await clientPage.click("#ask");
        const id = (await waitText(clientPage, "askState", new RegExp(`^job (?!${before} )\\S+ `))).split(" ")[1];
        assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 60000), `job ${id} done`);
        assert.equal(await waitText(clientPage, "answer", new RegExp(escapeRe(answer))), answer);
        assert.equal(await text(clientPage, "transcript"), transcript);
        await shot(clientPage, prompt === "do you still know?" ? "26-real-claude-two-turns" : "25-real-claude-tool-use");
      }
      const earlier = await clientPage.$$eval("#turns .turn", (els) =>
        els.map((e) => [e.querySelector(".q").textContent, e.querySelector(".a").textContent]));
      assert.deepEqual(earlier, [["say hi through the shell", "The tool said hi."]]);
    } finally {
      fs.writeFileSync(path.join(tmp, "bin-home", "claude"), fakeClaude, { mode: 0o755 });
      model.stdin.end();
      await until("the model to end", () => model.exitCode !== null, 15000);
      await homePage.click("#provStop");
      assert.equal(await waitText(homePage, "provState", /stopped/), "stopped");
      await clientPage.click("#newConv");
      await clientPage.selectOption("#askBackend", "");
    }
    // The follow-up resumed claude's session: the model saw the first question again.
    const requests = modelOut.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
    assert.equal(requests.length, 3);
    assert.ok(JSON.stringify(requests[2].messages).includes("say hi through the shell"));
  });

  it("gives a page of another origin no way to drive or read the API", async () => {
    const configPath = path.join(tmp, "home.json");
    const configBefore = fs.readFileSync(configPath, "utf8");
    const answers = [];
    const page = await browser.newPage();
    page.on("response", (r) => {
      if (r.url().startsWith(`http://${homeAddr}/`)) answers.push([r.request().method(), new URL(r.url()).pathname, r.status()]);
    });
    await page.goto(`http://127.0.0.1:${evilPort}/`);
    await page.waitForFunction(() => window.attemptsDone === true, null, { timeout: WAIT_MS });
    const seen = JSON.parse(await page.locator("#out").textContent());
    await shot(page, "09-other-origin");
    await page.close();

    // Requests the browser lets through unannounced reach the API and are refused there.
    const posts = answers.filter(([m]) => m === "POST");
    assert.deepEqual(posts.map(([, p, s]) => [p, s]).sort(), [
      ["/api/enroll", 403], ["/api/provider/start", 403],
      ["/api/provider/stop", 403], ["/api/provider/stop", 403], ["/api/provider/stop", 403]]);
    // A JSON POST needs a preflight that is never granted, and nothing is readable.
    assert.match(seen.jsonStart, /^TypeError/);
    assert.match(seen.readStatus, /^TypeError/);
    const s = await status(homeAddr);
    assert.equal(s.provider_running, false);
    assert.equal(s.consumer_enrolled, false);
    assert.equal(fs.readFileSync(configPath, "utf8"), configBefore);
  });

  it("refuses the API under a name that is not loopback", async () => {
    const port = homeAddr.split(":")[1];
    const page = await browser.newPage();
    const res = await page.goto(`http://rebind.test:${port}/`);
    assert.equal(res.status(), 403);
    assert.equal(await res.text(), "loopback only\n");
    const post = await page.evaluate(async () => {
      const r = await fetch("/api/provider/start", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{\"mock\":true}" });
      return [r.status, await r.text()];
    });
    await page.close();
    assert.deepEqual(post, [403, "loopback only\n"]);
    assert.equal((await status(homeAddr)).provider_running, false);
  });

  it("shows the local app unreachable once the program stops, keeping the rest", async () => {
    const before = await text(clientPage, "provState");
    const enrolled = await text(clientPage, "enrollMsg");
    await stopChild(client);
    assert.equal(await waitText(clientPage, "conn", /unreachable/, 10000), "local app unreachable");
    assert.equal(await cls(clientPage, "conn"), "pill ok");
    assert.equal(await text(clientPage, "provState"), before);
    assert.equal(await text(clientPage, "enrollMsg"), enrolled);
    assert.match(await text(clientPage, "agents"), /claude not found/);
    await shot(clientPage, "10-unreachable");
  });

  it("finds its conversations again after a restart of the program", async () => {
    client = startClient();
    await until("the restarted client", async () => {
      if (client.exitCode !== null) throw new Error("korvane ended with status " + client.exitCode);
      pageURL[clientAddr] = loggedPageURL(path.join(tmp, "client.log"));
      return pageURL[clientAddr] && (await status(clientAddr)) !== undefined;
    });
    await clientPage.goto(pageURL[clientAddr]);
    await until("the kept list", async () => (await clientPage.locator("#convList .conv").count()) >= 2);
    const titles = await clientPage.$$eval("#convList .conv .t", (els) => els.map((e) => e.textContent));
    assert.deepEqual(titles.slice(-2), ["Another topic", "What is a relay?"]);
    await clientPage.click(`#convList .conv >> text="What is a relay?"`);
    await until("the kept thread", async () => (await clientPage.locator("#turns .turn").count()) === 2);
    assert.match(await text(clientPage, "answer"), /turn 3 of session/);
    await shot(clientPage, "33-after-restart");
  });

  it("opens an enrolled client on its conversations, with the settings out of the way until asked for", async () => {
    // Opened afresh (the address of the new start changed only the fragment of the open page).
    await clientPage.reload();
    await waitText(clientPage, "conn", /^relay transport/);
    assert.equal(await clientPage.locator("#settings").isHidden(), true);
    assert.equal(await clientPage.locator("#convCard").isVisible(), true);
    assert.equal(await text(clientPage, "settingsBtn"), "Settings");
    // The home PC, no client, keeps them in view.
    assert.equal(await homePage.locator("#settings").isVisible(), true);
    await shot(clientPage, "34-client-opens-on-conversations");
    await clientPage.click("#settingsBtn");
    assert.equal(await clientPage.locator("#enroll").isVisible(), true);
    assert.equal(await text(clientPage, "settingsBtn"), "Hide settings");
    // The conversations stay first.
    const order = await clientPage.evaluate(() =>
      document.getElementById("convCard").getBoundingClientRect().top < document.getElementById("settings").getBoundingClientRect().top);
    assert.equal(order, true);
  });

  it("invites the client, enrols it with the invite, shows matching codes and answers signed", async () => {
    await homePage.check("#mock");
    await homePage.click("#provStart");
    assert.equal(await waitText(homePage, "provState", /running/), "running");
    assert.equal(await waitText(homePage, "clientsState", /./), "clients not verified");
    assert.equal(await cls(homePage, "clientsState"), "pill bad");
    await homePage.click("#invite");
    await homePage.locator("#inviteBox").waitFor({ state: "visible" });
    const invite = await homePage.inputValue("#inviteText");
    assert.match(invite, /^korvane2\.[A-Za-z0-9_-]+$/);
    const homeCode = await text(homePage, "inviteCode");
    assert.match(homeCode, /^\d{4}( \d{4}){4}$/);
    // The relay serves the web client: the link for a phone, with the invite
    // in the fragment, and its code as a camera reads it off the screen.
    assert.ok((await relayFeatures(relayPort)).includes("web-client"));
    const link = `https://localhost:${relayPort}/app/#invite=${invite}`;
    assert.equal(await homePage.inputValue("#inviteLink"), link);
    assert.equal(await homePage.locator("#noLink").isHidden(), true);
    const qrFile = path.join(shotDir, "40-home-invite-qr.png");
    await homePage.locator("#inviteQr svg").screenshot({ path: qrFile });
    assert.equal(decodeQr(qrFile), link);
    await homePage.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: `http://${homeAddr}` });
    await homePage.click("#copyLink");
    assert.equal(await homePage.evaluate(() => navigator.clipboard.readText()), link);
    await shot(homePage, "40-home-invite");

    await clientPage.selectOption("#role", "consumer");
    await clientPage.fill("#name", "laptop");
    await clientPage.fill("#pairing", invite);
    await clientPage.click("#enroll");
    assert.match(await waitText(clientPage, "enrollMsg", /^(?!enrolling)./, 40000), /^enrolled \(remote, device \S+\)$/);
    // The client shows the code of the home PC it pinned: the one the home PC showed.
    assert.equal(await waitText(clientPage, "pinnedCode", /\d/), homeCode);
    assert.equal(await waitText(clientPage, "homeKeyState", /confirmed/), "confirmed");
    const clientCode = await text(clientPage, "ownCode");
    await shot(clientPage, "41-client-pinned");
    // The home PC lists the client with the client's own code.
    assert.equal(await waitText(homePage, "clientsState", /^clients verified$/), "clients verified");
    assert.match(await waitText(homePage, "trustedList", /laptop/), new RegExp("^" + clientCode + ' · "laptop" · added '));
    assert.equal(await homePage.locator("#trustedList button").textContent(), "Remove");
    await shot(homePage, "42-home-trusted-client");
    const s = await status(homeAddr);
    assert.equal(s.trust.trusted_clients.length, 1);
    assert.equal(s.trust.open_invites, 0);

    await clientPage.click("#newConv");
    await clientPage.fill("#prompt", "Signed and sealed?");
    await clientPage.click("#ask");
    const first = await waitText(clientPage, "askState", /^job /);
    const id = first.split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
    assert.ok((await text(clientPage, "answer")).startsWith('[korvane mock] home agent received: "Signed and sealed?"'));
    await waitText(homePage, "logs", new RegExp(`job ${id} signed by trusted client "laptop"`));
    await shot(clientPage, "43-client-signed-answer");
  });

  it("asks in the mode the new conversation picks, and changes it for the next question in the header", async () => {
    await clientPage.click("#newConv");
    assert.equal(await clientPage.inputValue("#askMode"), "ask");  // "ask me" unless changed
    await clientPage.selectOption("#askMode", "edits");
    await clientPage.fill("#prompt", "mode check");
    await clientPage.click("#ask");
    const id = (await waitText(clientPage, "askState", /^job /)).split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
    const conv = async () => {
      const res = await fetch(`http://${clientAddr}/api/conversations`, { headers: { Authorization: "Bearer " + tokenOf(clientAddr) } });
      return (await res.json()).conversations[0];
    };
    assert.equal((await conv()).mode, "edits");
    await until("the header to show the mode", async () => (await clientPage.inputValue("#convMode")) === "edits");
    await clientPage.selectOption("#convMode", "read-only");
    await clientPage.fill("#prompt", "now only look");
    await clientPage.click("#ask");
    const next = (await waitText(clientPage, "askState", new RegExp(`^job (?!${id} )`))).split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${next} done`);
    assert.equal((await conv()).mode, "read-only");
    assert.equal(await clientPage.inputValue("#convMode"), "read-only");
    await shot(clientPage, "50-mode-in-header");
  });

  it("shows the mock's request to write as a card: denied, nothing is written; allowed, the file is there", async () => {
    const note = path.join(tmp, "work", "mock-note.txt");
    await clientPage.click("#newConv");
    await clientPage.selectOption("#askMode", "ask");
    for (const [button, reason, expect] of [
      ["deny", "not today", /did not write mock-note\.txt: writing it was denied \(not today\)/],
      ["allow", "", /wrote mock-note\.txt in /],
    ]) {
      await clientPage.fill("#prompt", "please write a note");
      await clientPage.click("#ask");
      const card = clientPage.locator("#approvals .approval");
      await card.waitFor({ state: "visible", timeout: 30000 });
      assert.equal(await card.locator(".what").textContent(), "the agent wants to change mock-note.txt (Write)");
      assert.match(await card.locator(".reason").textContent(), /^why: the prompt asks me to write/);
      await until("the count in the title", async () => (await clientPage.title()) === "(1) korvane");
      if (button === "allow") await shot(clientPage, "54-mock-asks-to-write");
      if (reason) await card.locator("input.denyReason").fill(reason);
      await card.locator("button." + button).click();
      assert.match(await waitText(clientPage, "answer", expect, 30000), expect);
      assert.equal(fs.existsSync(note), button === "allow");
      assert.match(await clientPage.locator("#approvals .decided").textContent(), button === "allow" ?
        /^allowed: mock-note\.txt$/ : /^denied \(not today\): mock-note\.txt$/);
      await until("the plain title", async () => (await clientPage.title()) === "korvane");
    }
    assert.equal(fs.readFileSync(note, "utf8").length > 0, true);
    await waitText(homePage, "logs", /allowed by laptop: /);
    await shot(clientPage, "55-mock-wrote-the-note");
  });

  // The requests come from the page's reads of the job: these are answered
  // here with requests the test chooses, for the job the page follows, and
  // decisions go to the real korvane unless the test answers them.
  it("shows a card for each open request, sends each decision, and drops a withdrawn one", async () => {
    await clientPage.click("#newConv");
    await clientPage.fill("#prompt", "please change things");
    await clientPage.click("#ask");
    const id = (await waitText(clientPage, "askState", /^job /)).split(" ")[1];
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/, 30000), `job ${id} done`);
    const cmd = { request: "a".repeat(32), kind: "command", tool: "Bash", command: "npm test", folder: "app",
      reason: "to run the tests", expires: Math.floor(Date.now() / 1000) + 600 };
    const edit = { request: "b".repeat(32), kind: "edit", tool: "Write", file: "src/<b>x</b>.ts",
      diff: "--- a/src/x.ts\n+++ b/src/x.ts\n@@ -1 +1 @@\n-old\n+new <img src=x onerror=\"window.injected=1\">\n" };
    const question = { request: "c".repeat(32), kind: "question", question: "Which branch?", options: ["main", "dev"] };
    const other = { request: "d".repeat(32), kind: "command", tool: "Bash", command: "rm -rf build" };
    let open = [cmd, edit, question, other];
    const decided = [];
    let waitingCount = open.length;
    await clientPage.route(/\/api\/job\?/, async (route) => {
      await sleep(150);  // the real read would wait for news
      route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify({ id, status: "running", progress: "working\n", progress_seq: 1, approvals: open }) });
    });
    await clientPage.route("**/api/job/decide", async (route) => {
      const body = JSON.parse(route.request().postData());
      if (body.request === other.request) return route.continue();  // the real korvane holds none of these
      decided.push(body);
      open = open.filter((a) => a.request !== body.request);
      waitingCount = open.length;
      route.fulfill({ status: 200, contentType: "application/json", body: "{\"sent\":true}\n" });
    });
    await routeWaiting(clientPage, () => waitingCount);
    try {
      // The job shown again as running: its conversation is re-selected.
      await clientPage.evaluate((id) => { followed = { id }; follow(followed); }, id);
      await until("four cards", async () => (await clientPage.locator("#approvals .approval").count()) === 4);
      await until("the count in the title", async () => (await clientPage.title()) === "(4) korvane");
      const cards = clientPage.locator("#approvals .approval");
      assert.equal(await cards.nth(0).locator(".what").textContent(), "the agent wants to run a command (Bash)");
      assert.equal(await cards.nth(0).locator("pre").textContent(), "npm test");
      assert.match(await cards.nth(0).textContent(), /in app.*why: to run the tests/);
      assert.equal(await cards.nth(1).locator(".what").textContent(), "the agent wants to change src/<b>x</b>.ts (Write)");
      assert.match(await cards.nth(1).locator("pre").textContent(), /\+new <img src=x/);
      assert.equal(await clientPage.locator("#approvals img, #approvals b").count(), 0);  // text, never markup
      assert.equal(await cards.nth(2).locator(".question").textContent(), "Which branch?");
      await shot(clientPage, "51-approval-cards");

      await cards.nth(0).locator("button.allow").click();
      await until("the command allowed", async () => decided.length === 1);
      assert.deepEqual(decided[0], { id, request: cmd.request, decision: "allow", reason: "", answers: [] });
      await until("the decided card", async () => (await clientPage.locator("#approvals .decided").count()) === 1);
      assert.equal(await clientPage.locator("#approvals .decided").textContent(), "allowed: npm test");

      await clientPage.locator("#approvals .approval >> nth=0").locator("input.denyReason").fill("not that file");
      await clientPage.locator("#approvals .approval >> nth=0").locator("button.deny").click();
      await until("the edit denied", async () => decided.length === 2);
      assert.deepEqual(decided[1], { id, request: edit.request, decision: "deny", reason: "not that file", answers: [] });

      // A question: an option, or a typed answer over it.
      const q = clientPage.locator("#approvals .approval >> nth=0");
      await q.locator("input[value=dev]").check();
      await q.locator("button.allow").click();
      await until("the question answered", async () => decided.length === 3);
      assert.deepEqual(decided[2].answers, ["dev"]);
      assert.equal(decided[2].decision, "allow");

      // The real korvane holds no such request: its refusal is shown and the card stays.
      const last = clientPage.locator("#approvals .approval >> nth=0");
      await last.locator("button.allowConversation").click();
      await until("the refusal on the card", async () => /no request of this job waits for a decision/.test(await last.textContent()));
      assert.equal(await last.locator("button.allowConversation").isDisabled(), false);
      await until("the count in the title", async () => (await clientPage.title()) === "(1) korvane");
      await shot(clientPage, "52-approval-decided");

      // Withdrawn by the home PC: the card goes, the decided ones stay said.
      open = [];
      waitingCount = 0;
      await until("the withdrawn card gone", async () => (await clientPage.locator("#approvals .approval").count()) === 0);
      assert.equal(await clientPage.locator("#approvals .decided").count(), 3);
      await until("the plain title", async () => (await clientPage.title()) === "korvane");
    } finally {
      // Handlers still running finish before the real API answers again.
      await clientPage.unrouteAll({ behavior: "wait" });
    }
    assert.equal(await clientPage.evaluate(() => window.injected), undefined);
    // Back to the real job, which has ended.
    await clientPage.evaluate((id) => { followed = { id }; follow(followed); }, id);
    assert.equal(await waitText(clientPage, "askState", / (done|failed)$/), `job ${id} done`);
  });

  it("notifies of a waiting request and of an answer while the tab is hidden, asking once on a click", async () => {
    await clientPage.context().grantPermissions(["notifications"], { origin: `http://${clientAddr}` });
    await clientPage.evaluate(() => {
      window.shown = [];
      const Real = window.Notification;
      window.Notification = class extends Real {
        constructor(title, opts) {
          window.shown.push(title + ": " + opts.body);
          super(title, opts);
        }
      };
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    });
    let waitingCount = 0;
    await routeWaiting(clientPage, () => waitingCount);
    try {
      waitingCount = 1;
      await until("the waiting notification", async () => (await clientPage.evaluate(() => window.shown.length)) === 1, 10000);
      assert.deepEqual(await clientPage.evaluate(() => window.shown), ["korvane: the home PC's agent waits for your answer"]);
      await clientPage.fill("#prompt", "tell me when done");
      await clientPage.click("#ask");
      await until("the answer's notification", async () => (await clientPage.evaluate(() => window.shown.length)) === 2, 30000);
      assert.equal(await clientPage.evaluate(() => window.shown[1]), "korvane: the home PC answered");
    } finally {
      await clientPage.unrouteAll({ behavior: "wait" });
      await clientPage.evaluate(() => { delete document.hidden; });
    }
  });

  it("lets the home PC's owner set the ceiling, full auto only when confirmed, and the wait of a request", async () => {
    await homePage.locator("#homeApprovals").waitFor({ state: "visible" });
    assert.equal(await homePage.inputValue("#modeCeiling"), "edits");
    assert.equal(await homePage.inputValue("#approvalTimeout"), "10");
    const dialogs = [];
    let accept = false;
    const onDialog = (d) => { dialogs.push(d.message()); accept ? d.accept() : d.dismiss(); };
    homePage.on("dialog", onDialog);
    try {
      await homePage.selectOption("#modeCeiling", "full-auto");
      assert.equal(dialogs.length, 1);
      assert.match(dialogs[0], /^Full auto: the agent on this PC does whatever/);
      await until("the ceiling put back", async () => (await homePage.inputValue("#modeCeiling")) === "edits");
      assert.equal((await status(homeAddr)).mode_ceiling, "edits");
      accept = true;
      await homePage.selectOption("#modeCeiling", "full-auto");
      await until("full auto saved", async () => (await status(homeAddr)).mode_ceiling === "full-auto");
      await homePage.selectOption("#modeCeiling", "ask");
      await until("ask saved", async () => (await status(homeAddr)).mode_ceiling === "ask");
      assert.equal(dialogs.length, 2);
    } finally {
      homePage.off("dialog", onDialog);
    }
    await homePage.fill("#approvalTimeout", "5");
    await homePage.locator("#approvalTimeout").press("Tab");
    await until("the wait saved", async () => (await status(homeAddr)).approval_timeout_minutes === 5);
    await shot(homePage, "53-home-approval-settings");
  });
});

// The attacker's page: a JSON POST (needs a preflight), two "simple" POSTs the
// browser sends without asking (the classic cross-site forms), and a read.
function evilPage(target, bundle) {
  return `<!doctype html><html><body><h1>another site</h1><pre id="out">running</pre><script>
const api = "http://${target}";
const seen = {};
async function attempt(name, fn) {
  try { seen[name] = "answered " + (await fn()); } catch (e) { seen[name] = e.name + ": " + e.message; }
}
(async () => {
  await attempt("jsonStart", async () => (await fetch(api + "/api/provider/start", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ mock: true }) })).status);
  await attempt("simpleStart", async () => (await fetch(api + "/api/provider/start", {
    method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ mock: true }) })).type);
  await attempt("simpleEnroll", async () => (await fetch(api + "/api/enroll", {
    method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({ role: "consumer", pairing: ${JSON.stringify(bundle)}, name: "attacker" }) })).type);
  // A refused request whose body is a whole second request without Origin.
  const hidden = "POST /api/provider/start HTTP/1.1\\r\\nHost: ${target}\\r\\nContent-Type: application/json\\r\\n" +
    "Content-Length: 13\\r\\n\\r\\n{\\"mock\\":true}";
  for (const pad of [0, 2000, 4000]) {
    await attempt("smuggle" + pad, async () => (await fetch(api + "/api/provider/stop", {
      method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: "x".repeat(pad) + hidden })).type);
  }
  await attempt("readStatus", async () => JSON.stringify(await (await fetch(api + "/api/status")).json()));
  document.getElementById("out").textContent = JSON.stringify(seen, null, 1);
  window.attemptsDone = true;
})();
</script></body></html>`;
}
