// The relay's routes (docs/protocol.md), same origin, as a PC client speaks
// them. The relay reads nothing of what is sealed: it carries the texts.

// A refused request: the relay's status and its own text.
export class relayError extends Error {
  constructor(status, message) {
    super(message);
    this.name = "relayError";
    this.status = status;
  }
}

// What a web client tells the relay it runs, shown to the mesh's other devices.
export const webPlatform = "web";

// Whether a relay (its `relayInfo()`) carries both an agent's requests
// (progress) and the decisions (client-messages): only then does a job ask
// for approvals.
export function carriesApprovals(info) {
  const f = (info && info.features) || [];
  return f.includes("progress") && f.includes("client-messages");
}

// The body of a signed job or introduction: nothing the relay could act on
// beside the seal, and addressed to the pinned home PC when its id is known.
export function sealedJobBody(sealed, toDeviceID = "") {
  const body = { prompt: sealed, encrypted: true };
  if (toDeviceID) body.to_device_id = toDeviceID;
  return body;
}

const seg = (id) => encodeURIComponent(String(id));

export function relayClient({ meshID = "", deviceID = "", token = "" } = {}) {
  const creds = { meshID, deviceID, token };

  async function request(method, path, body, { signal } = {}) {
    const headers = {};
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (creds.deviceID) {
      headers["X-Mesh-ID"] = creds.meshID;
      headers["X-Device-ID"] = creds.deviceID;
      headers["X-Device-Token"] = creds.token;
    }
    let res;
    try {
      res = await fetch("/v1" + path, {
        method, headers, signal, body: body === undefined ? undefined : JSON.stringify(body),
        // The token goes in its header only: no cookie, no cache of an answer.
        credentials: "omit", cache: "no-store", redirect: "error",
      });
    } catch (e) {
      if (e.name === "AbortError") throw e;
      throw new relayError(0, "the relay cannot be reached");
    }
    const text = await res.text();
    if (res.status >= 400) throw new relayError(res.status, text.trim() || `${res.status} ${res.statusText}`);
    if (res.status !== 200) return { status: res.status };
    try {
      return JSON.parse(text);
    } catch {
      throw new relayError(res.status, "the relay's answer is not JSON");
    }
  }

  return {
    get deviceID() {
      return creds.deviceID;
    },
    // What the relay speaks beyond the base protocol; null from a relay without the route.
    async relayInfo() {
      try {
        return await request("GET", "/relay");
      } catch (e) {
        if (e instanceof relayError && e.status === 404) return null;
        throw e;
      }
    },
    // Enrols as a client (role remote, platform web) and keeps the device id
    // and token for the requests that follow.
    async join({ meshID: mesh, pairingCode, name, publicKey }) {
      const r = await request("POST", "/devices/join", {
        mesh_id: mesh, pairing_code: pairingCode, device_name: name, role: "remote", platform: webPlatform,
        public_key: publicKey,
      });
      creds.meshID = mesh;
      creds.deviceID = r.device_id;
      creds.token = r.device_token;
      return { deviceID: r.device_id, token: r.device_token };
    },
    devices: ({ signal } = {}) => request("GET", "/devices", undefined, { signal }),
    // `body` as a PC client sends it: a signed job {prompt, encrypted: true,
    // to_device_id}, nothing the relay could act on beside it.
    submit: (body) => request("POST", "/jobs", body),
    job: (id) => request("GET", "/jobs/" + seg(id)),
    // Held by the relay up to 20 s while nothing follows `after`.
    progress: (id, after, { signal } = {}) =>
      request("GET", `/jobs/${seg(id)}/progress?after=${Number(after) || 0}`, undefined, { signal }),
    cancel: (id, proof) => request("POST", `/jobs/${seg(id)}/cancel`, proof ? { proof } : {}),
    postMessage: (id, message) => request("POST", `/jobs/${seg(id)}/messages`, { message }),
  };
}
