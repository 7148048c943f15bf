// Keeps the installed app shell, so the app opens like an app and offline,
// and so its code changes only when the user says so: a relay serving other
// code is shown on the page (ui/version.js) and loaded on request
// ("update"). Answers of /v1/ are never touched, let alone kept.

const shellCache = "korvane-shell";
const installedKey = "/app/installed-version.json";

// The shell is every file the relay lists in version.json but this worker's
// own script (the browser keeps that), the page under /app/.
const shellOf = (names) =>
  names.filter((n) => n !== "sw.js").map((n) => (n === "index.html" ? "/app/" : "/app/" + n));

// The files and the version they came with, all read anew from the relay
// before any of them replaces what is kept.
async function fillShell() {
  const get = async (path) => {
    const res = await fetch(path, { cache: "no-store" });
    if (!res.ok) throw new Error(path + ": " + res.status);
    return res;
  };
  const version = await get("/app/version.json");
  const { files: names } = await version.clone().json();
  if (!Array.isArray(names)) throw new Error("/app/version.json lists no files");
  const files = await Promise.all(shellOf(names).map(async (p) => [p, await get(p)]));
  const cache = await caches.open(shellCache);
  for (const [p, res] of files) await cache.put(p, res);
  await cache.put(installedKey, version);
}

self.addEventListener("install", (ev) => {
  // A newer worker keeps the shell that is installed: only the user's
  // "update" replaces it.
  ev.waitUntil((async () => {
    const cache = await caches.open(shellCache);
    if (!(await cache.match(installedKey))) await fillShell();
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (ev) => ev.waitUntil(self.clients.claim()));

self.addEventListener("message", (ev) => {
  if (ev.data !== "update") return;
  ev.waitUntil(fillShell().then(
    () => ev.source.postMessage({ updated: true }),
    (e) => ev.source.postMessage({ updated: false, error: String(e.message || e) })));
});

self.addEventListener("fetch", (ev) => {
  const url = new URL(ev.request.url);
  if (url.origin !== location.origin || ev.request.method !== "GET") return;
  if (!url.pathname.startsWith("/app/") || url.pathname === "/app/version.json") return;
  // The page itself under any fragment or query is the shell's page.
  const key = url.pathname === "/app/index.html" ? "/app/" : url.pathname;
  ev.respondWith((async () => {
    const kept = await (await caches.open(shellCache)).match(key);
    return kept || fetch(ev.request);
  })());
});
