// Enrolling this browser: from an invite (korvane2., opened as a link or
// pasted), a connection bundle (korvane1.) or a typed pairing code. An
// invite pins its home PC and introduces this browser to it, as a PC client
// does; both safety codes are then shown to compare.
import { newIdentityKey, newSealingKey, safetyCode } from "../crypto.js";
import { inviteExpired, readBundle, readInvite } from "../invite.js";
import { relayClient, sealedJobBody } from "../relay.js";
import { cleanName, makeIntro, openWelcome } from "../trust.js";
import * as store from "../store.js";
import { $, say, showView } from "./dom.js";
import { clientOf, jobTarget, look } from "./home.js";
import { ended } from "./answer.js";

const introWaitMs = 10 * 60 * 1000;
const introPollMs = 1000;

// "phone (Chromium)", "browser (Firefox)": a name the user may change.
export function defaultName() {
  const ua = navigator.userAgent;
  const browser = /Firefox\//.test(ua) ? "Firefox" : /Edg\//.test(ua) ? "Edge" : /Chrom(e|ium)\//.test(ua) ? "Chromium"
    : /Safari\//.test(ua) ? "Safari" : "browser";
  const phone = navigator.userAgentData?.mobile ?? /Mobi|Android|iPhone/.test(ua);
  return (phone ? "phone" : "browser") + " (" + browser + ")";
}

const sameRelay = (server) => {
  try {
    return new URL(server).origin === location.origin;
  } catch {
    return false;
  }
};

// What the pasted text is: `{ kind, meshID, pairingCode, invite }`; throws
// with the text the page shows.
function readGiven(text, meshID) {
  const given = text.trim();
  if (given.startsWith("korvane2.")) {
    const invite = readInvite(given);
    if (!sameRelay(invite.server)) throw new Error("this invite is for another relay: " + invite.server);
    if (inviteExpired(invite)) throw new Error("the invite has expired");
    return { kind: "invite", meshID: invite.meshID, pairingCode: invite.pairingCode, invite };
  }
  if (given.startsWith("korvane1.")) {
    const bundle = readBundle(given);
    if (!bundle) throw new Error("not a connection bundle");
    if (!sameRelay(bundle.server)) throw new Error("this bundle is for another relay: " + bundle.server);
    return { kind: "bundle", meshID: bundle.meshID, pairingCode: bundle.pairingCode };
  }
  if (!given || !meshID.trim()) throw new Error("mesh_id and pairing code are required");
  return { kind: "code", meshID: meshID.trim(), pairingCode: given };
}

// Waits for the home PC's welcome in the background and keeps what it said.
async function awaitWelcome(e, jobID, nonce, onDone) {
  const until = Date.now() + introWaitMs;
  while (Date.now() < until) {
    try {
      const job = await clientOf(e).job(jobID);
      if (ended(job.status)) {
        let why = "";
        try {
          await openWelcome(e.identity, e.pin, nonce, job);
        } catch (err) {
          why = err.message;
        }
        e.introduced = !why;
        e.introError = why;
        await store.putEnrolment(e);
        return onDone(e);
      }
    } catch { /* tried again */ }
    await new Promise((r) => setTimeout(r, introPollMs));
  }
}

export function introText(e) {
  if (!e.pin) return "clients not verified";
  if (e.introduced) return "the home PC confirmed this client";
  if (e.introError) return e.introError;
  return "introduction sent; the home PC confirms it when it next runs";
}

async function showCodes(e) {
  $("ownCode").textContent = await safetyCode(e.identity.sign.publicKey);
  $("homeCode").textContent = e.pin ? await safetyCode(e.pin.homeKey) : "no home PC pinned: clients not verified";
  say($("introState"), introText(e), e.introError ? "bad" : "");
}

export async function enrol(text, meshID, name, onDone) {
  const given = readGiven(text, meshID);
  const browserName = cleanName(name.trim() || defaultName());
  const identity = { sign: await newIdentityKey(), seal: await newSealingKey() };
  const joined = await relayClient({}).join({
    meshID: given.meshID, pairingCode: given.pairingCode, name: browserName, publicKey: identity.seal.publicKey,
  });
  const inv = given.invite;
  const e = {
    id: store.newID(), label: given.meshID, browserName, meshID: given.meshID,
    deviceID: joined.device_id ?? joined.deviceID, token: joined.device_token ?? joined.token, identity,
    pin: inv ? { homeKey: inv.homeKey, homeSealKey: inv.homeSealKey, homeDeviceID: inv.homeDeviceID || "" } : null,
    introduced: false, introError: "", createdAt: Date.now(),
  };
  await store.putEnrolment(e);
  const seen = await look(e);
  if (seen.name) {
    e.label = seen.name;
    await store.putEnrolment(e);
  }
  if (inv) {
    const intro = await makeIntro(identity, inv, browserName);
    const { to } = await jobTarget(e);
    const job = await clientOf(e).submit(sealedJobBody(intro.sealed, to));
    awaitWelcome(e, job.id, intro.nonce, (done) => {
      if (!$("codesView").hidden) showCodes(done);
      onDone(done, true);
    });
  }
  await showCodes(e);
  showView("codesView");
  return e;
}

// The form: `onDone(e, confirmed)` hears of a new enrolment, and again when
// its home PC confirmed (or refused) the introduction.
export function startEnrol(onDone, haveAny) {
  const text = $("enrolText");
  const typed = () => {
    const t = text.value.trim();
    $("meshField").hidden = !t || t.startsWith("korvane");
  };
  text.oninput = typed;
  if (!$("browserName").value) $("browserName").value = defaultName();
  $("enrolBack").hidden = !haveAny();
  $("enrolBack").onclick = () => showView("convView");
  $("codesDone").onclick = () => showView("convView");
  $("enrol").onclick = async () => {
    const msg = $("enrolMsg");
    $("enrol").disabled = true;
    say(msg, "enrolling…");
    try {
      const e = await enrol(text.value, $("enrolMesh").value, $("browserName").value, onDone);
      text.value = "";
      say(msg, "");
      onDone(e);
    } catch (err) {
      say(msg, "enrol failed: " + err.message, "bad");
    } finally {
      $("enrol").disabled = false;
    }
  };
}

// An invite opened as a link: the form filled in, ready to enrol.
export function offerInvite(inviteText) {
  $("enrolText").value = inviteText;
  $("meshField").hidden = true;
  showView("enrolView");
  try {
    readGiven(inviteText, "");
    say($("enrolMsg"), "choose a name for this browser, then enrol");
  } catch (err) {
    say($("enrolMsg"), err.message, "bad");
  }
}
