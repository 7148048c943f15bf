// The relay's features and, for each enrolment, what the device list says
// of its home PC: presence, the device its jobs go to, and whether the
// relay lists another key for the pinned home PC. Asked at most every 10 s.
import { carriesApprovals as relayCarriesApprovals, relayClient } from "../relay.js";
import { findHome, homeKeyChanged, homeKeyChangedIn } from "../trust.js";
import { presenceFrom, presenceText, queuedText, refreshEveryMs } from "../presence.js";
import { $ } from "./dom.js";

export const homeKeyChangedText = homeKeyChanged;

export const clientOf = (e) => relayClient({ meshID: e.meshID, deviceID: e.deviceID, token: e.token });

// A request that never reached the relay: fetch's own failure, no answer at all.
export const unreachable = (err) => err instanceof TypeError || (!!err && err.status === 0);

export function showReachable(ok) {
  $("offline").hidden = ok;
}

let featureList = null;
export const knownFeatures = () => featureList;
export async function features() {
  if (featureList) return featureList;
  try {
    featureList = (await relayClient({}).relayInfo())?.features || [];
  } catch (e) {
    if (unreachable(e)) throw e;
    featureList = [];  // a relay that speaks only the base protocol
  }
  return featureList;
}

export const carriesApprovals = (f) => relayCarriesApprovals({ features: f });

const known = new Map();  // enrolment id → what was seen
export const homeOf = (e) => known.get(e.id) || { state: "unknown", text: "", queued: "" };

const listOf = (r) => (Array.isArray(r) ? r : (r && r.devices) || []);

// The device a new job goes to: the pinned one; for an invite without its
// id, the oldest agent listing the pinned key.
export async function jobTarget(e) {
  if (!e.pin) return { devices: listOf(await clientOf(e).devices()), to: "" };
  if (e.pin.homeDeviceID) return { devices: null, to: e.pin.homeDeviceID };
  const devices = listOf(await clientOf(e).devices());
  return { devices, to: findHome(devices, e.pin)?.device_id || "" };
}

export async function look(e) {
  const now = new Date();
  try {
    const f = await features();
    const devices = listOf(await clientOf(e).devices());
    const p = presenceFrom(devices, f.includes("presence"), now, e.pin);
    const home = findHome(devices, e.pin);
    const keyChanged = homeKeyChangedIn(devices, e.pin);
    known.set(e.id, { ...p, text: presenceText(p, now), queued: queuedText(p), keyChanged, name: home?.name || "" });
    showReachable(true);
  } catch (err) {
    // An unreachable relay has its own banner; what is known of the home PC is nothing.
    if (unreachable(err)) showReachable(false);
    const p = { state: "unknown", error: unreachable(err) ? "" : err.message };
    known.set(e.id, { ...p, text: presenceText(p, now), queued: "", keyChanged: false });
  }
  return homeOf(e);
}

// Looks at every enrolment now and then every 10 s; `onChange` after each round.
export function watchHomes(list, onChange) {
  const round = async () => {
    await Promise.all(list().map(look));
    onChange();
  };
  round();
  return setInterval(round, refreshEveryMs);
}
