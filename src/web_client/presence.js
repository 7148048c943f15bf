// What the device list says of a home PC, in the words of the PC client
// (docs/protocol.md, "Extension presence").
import { findHome } from "./trust.js";

export const onlineWindowMs = 30000;
export const refreshEveryMs = 10000;

const zeroTime = (t) => !t || t.startsWith("0001-");

// `{ state, since }`: state one of online, offline, not_running, none, gone.
export function presenceFrom(devices, reportsPolls, now, pin) {
  const home = findHome(devices, pin);
  if (!home) {
    const anyAgent = (devices || []).some((d) => d.role === "agent");
    return { state: pin && pin.homeSealKey && anyAgent ? "gone" : "none", since: null };
  }
  if (reportsPolls && zeroTime(home.last_poll)) return { state: "not_running", since: null };
  const seenText = reportsPolls ? home.last_poll : home.last_seen;
  const seen = zeroTime(seenText) ? null : new Date(seenText);
  // A clock ahead of this one's is no reason to call the home PC away.
  if (seen && now - seen <= onlineWindowMs) return { state: "online", since: seen };
  return { state: "offline", since: seen };
}

const two = (n) => String(n).padStart(2, "0");

// The local time of `t`, with the date when it is not the day of `now`.
function whenText(t, now) {
  if (!t) return "";
  const day = (d) => d.getFullYear() + "/" + two(d.getMonth() + 1) + "/" + two(d.getDate());
  const time = two(t.getHours()) + ":" + two(t.getMinutes());
  return day(t) === day(now) ? time : day(t) + " " + time;
}

export function presenceText(p, now) {
  switch (p.state) {
    case "online": return "home PC online";
    case "offline": return "home PC offline since " + whenText(p.since, now);
    case "not_running": return "home PC not running the provider";
    case "none": return "no home PC in this mesh yet";
    case "gone": return "the pinned home PC is no longer in this mesh: enrol again with a new invite from it";
    default: return p.error ? "home PC status unknown: " + p.error : "";
  }
}

export function queuedText(p) {
  return ["offline", "not_running", "none"].includes(p.state) ? "queued: it will run when the home PC is back" : "";
}
