// A relay whose operator turned hostile: an HTTPS front on 127.0.0.1, with the
// relay's own certificate, that passes every request on to the real relay
// (the page at /app/ too) and that a test can make rewrite the relay's JSON
// answers on their way to the browser.
import crypto from "node:crypto";
import https from "node:https";

// Sealed for a P-256 public key as korvane seals: ephemeral key 65 ‖ nonce 12
// ‖ AES-256-GCM ciphertext ‖ tag 16, the key from HKDF-SHA256 (no salt, info
// "korvane-e2e-v1") of the ECDH secret. Anyone may seal for a listed key: the
// relay lists every device's.
export function sealFor(publicB64, text) {
  const ecdh = crypto.createECDH("prime256v1");
  ecdh.generateKeys();
  const shared = ecdh.computeSecret(Buffer.from(publicB64, "base64"));
  const key = Buffer.from(crypto.hkdfSync("sha256", shared, Buffer.alloc(0), "korvane-e2e-v1", 32));
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv("aes-256-gcm", key, nonce);
  const body = Buffer.concat([c.update(text, "utf8"), c.final()]);
  return Buffer.concat([ecdh.getPublicKey(), nonce, body, c.getAuthTag()]).toString("base64");
}

// The text sealed for `ecdh` (a node ECDH of P-256), or null when it does not open.
export function openWith(ecdh, sealedB64) {
  const all = Buffer.from(sealedB64, "base64");
  if (all.length < 65 + 12 + 16) return null;
  try {
    const shared = ecdh.computeSecret(all.subarray(0, 65));
    const key = Buffer.from(crypto.hkdfSync("sha256", shared, Buffer.alloc(0), "korvane-e2e-v1", 32));
    const d = crypto.createDecipheriv("aes-256-gcm", key, all.subarray(65, 77));
    d.setAuthTag(all.subarray(all.length - 16));
    return Buffer.concat([d.update(all.subarray(77, all.length - 16)), d.final()]).toString("utf8");
  } catch {
    return null;
  }
}

const hopByHop = new Set(["connection", "keep-alive", "transfer-encoding", "content-length", "upgrade"]);

export function hostileFront({ port, target, cert, key }) {
  let rewrite = null;  // (method, path, requestHeaders, json) → nothing; edits the answer in place
  const devices = new Map();  // device id → its sealing key, as the relay last listed them
  const sockets = new Set();
  const posted = [];  // { path, body } of every POST that passed, as the browser sent it

  const server = https.createServer({ cert, key }, (req, res) => {
    const chunks = [];
    req.on("data", (d) => chunks.push(d));
    req.on("end", () => {
      if (req.method === "POST") posted.push({ path: req.url, body: Buffer.concat(chunks).toString("utf8") });
      const headers = { ...req.headers, host: `127.0.0.1:${target}` };
      const up = https.request({ host: "127.0.0.1", port: target, method: req.method, path: req.url, headers,
        rejectUnauthorized: false, timeout: 60000 }, (answer) => {
        const isJSON = (answer.headers["content-type"] || "").startsWith("application/json");
        const out = Object.fromEntries(Object.entries(answer.headers).filter(([k]) => !hopByHop.has(k)));
        if (!isJSON) {
          res.writeHead(answer.statusCode, out);
          answer.pipe(res);
          return;
        }
        const parts = [];
        answer.on("data", (d) => parts.push(d));
        answer.on("end", () => {
          let body = Buffer.concat(parts);
          if (answer.statusCode === 200 && body.length) {
            try {
              const doc = JSON.parse(body.toString("utf8"));
              if (req.method === "GET" && req.url === "/v1/devices" && Array.isArray(doc))
                for (const d of doc) if (d.device_id && d.public_key) devices.set(d.device_id, d.public_key);
              if (rewrite) {
                rewrite(req.method, req.url, req.headers, doc);
                body = Buffer.from(JSON.stringify(doc));
              }
            } catch { /* not JSON after all: passed as it came */ }
          }
          res.writeHead(answer.statusCode, { ...out, "content-length": body.length });
          res.end(body);
        });
      });
      up.on("timeout", () => up.destroy(new Error("timed out")));
      up.on("error", () => { if (!res.headersSent) res.writeHead(502); res.end(); });
      up.end(Buffer.concat(chunks));
    });
  });
  server.on("connection", (s) => { sockets.add(s); s.on("close", () => sockets.delete(s)); });

  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve({
    onResponse(f) { rewrite = f; },
    honest() { rewrite = null; },
    // The sealing key the relay lists for a device: what a forger seals for.
    sealingKeyOf: (deviceID) => devices.get(deviceID),
    posted: () => posted.slice(),
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
  })));
}
