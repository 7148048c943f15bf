// What the browser tests share: processes of their own, stopped by pid and
// never by name, free loopback ports and bounded waits.
import { spawn } from "node:child_process";
import fs from "node:fs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const children = new Set();

// Whatever happens, nothing started here outlives the run.
export function killChildren(signal) {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) {
      try { process.kill(child.pid, signal); } catch { /* already gone */ }
    }
  }
}
process.on("exit", () => killChildren("SIGKILL"));

// A process started elsewhere that is to end with the run all the same.
export function adopt(child) {
  children.add(child);
  return child;
}

// Ends the run, and everything it started, should anything hang.
export function watchdog(name, ms) {
  const t = setTimeout(() => {
    console.error(`${name}: watchdog fired after ${ms / 1000} s`);
    killChildren("SIGKILL");
    process.exit(1);
  }, ms);
  t.unref();
}

export { freePort } from "./free_port.mjs";

export function startChild(bin, args, opts, logPath) {
  const log = fs.openSync(logPath, "a");
  const child = spawn(bin, args, { ...opts, stdio: ["ignore", "pipe", log] });
  fs.closeSync(log);
  adopt(child);
  child.output = "";
  child.on("error", (e) => { child.output += `could not start ${bin}: ${e.message}\n`; });
  child.stdout.on("data", (d) => { child.output += d; });
  return child;
}

// SIGTERM, then SIGKILL if it has not ended within the bound.
export async function stopChild(child, boundMs = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  process.kill(child.pid, "SIGTERM");
  const t = setTimeout(() => { try { process.kill(child.pid, "SIGKILL"); } catch { /* gone */ } }, boundMs);
  await ended;
  clearTimeout(t);
}

export async function until(what, fn, boundMs = 20000) {
  const end = Date.now() + boundMs;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { last = e; }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? ": " + last.message : ""}`);
}

// The page address a `korvane -web` logged, with the access token of its start.
export function loggedPageURL(logPath) {
  const all = [...fs.readFileSync(logPath, "utf8").matchAll(/local UI: (http:\/\/\S+#token=[A-Za-z0-9_-]+) \(config /g)];
  return all.length ? all[all.length - 1][1] : null;  // a restarted program logs its own
}
