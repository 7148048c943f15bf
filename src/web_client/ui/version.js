// The code this browser runs, and whether the relay now serves other code:
// the installed shell's version.json (kept by sw.js) against the relay's.
// Other code is loaded only when the user asks for it.
import { $ } from "./dom.js";

const shellCache = "korvane-shell";
const installedKey = "/app/installed-version.json";
const label = (v) => (v ? (v.version || "?") + " · " + (v.hash || "?") : "not known");

async function served() {
  const res = await fetch("/app/version.json", { cache: "no-store" });
  if (!res.ok) throw new Error("version: " + res.status);
  return res.json();
}

async function installed() {
  if (!("caches" in window)) return null;
  const kept = await (await caches.open(shellCache)).match(installedKey);
  return kept ? kept.json() : null;
}

let running = null;  // what this page was loaded with

export async function checkVersion() {
  running ??= await installed().catch(() => null);
  let now;
  try {
    now = await served();
  } catch {
    // Offline: the relay's state shows elsewhere.
    $("versionText").textContent = "version " + label(running);
    return;
  }
  running ??= now;
  $("versionText").textContent = "version " + label(running);
  const changed = now.hash !== running.hash;
  $("codeChanged").hidden = !changed;
  if (changed) {
    $("codeChangedText").textContent = "the app's code changed on the relay: " + label(running) + " is running, " +
      label(now) + " is served";
  }
}

// Has the service worker fetch the new shell, then loads it.
async function loadNew() {
  const button = $("loadCode");
  button.disabled = true;
  const worker = navigator.serviceWorker?.controller;
  if (!worker) return location.reload();
  const reply = new Promise((resolve) => {
    navigator.serviceWorker.addEventListener("message", (ev) => resolve(ev.data), { once: true });
  });
  worker.postMessage("update");
  const r = await reply;
  if (r && r.updated) return location.reload();
  $("codeChangedText").textContent = "the new code could not be loaded: " + ((r && r.error) || "no answer");
  button.disabled = false;
}

export function startVersionWatch() {
  $("loadCode").onclick = loadNew;
  checkVersion();
  document.addEventListener("visibilitychange", () => { if (!document.hidden) checkVersion(); });
  setInterval(checkVersion, 5 * 60 * 1000);
}
