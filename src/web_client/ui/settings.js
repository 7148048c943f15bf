// The settings view: this browser's enrolments (one per home PC, each with
// both safety codes and a Remove), notifications and the app's version.
import { safetyCode } from "../crypto.js";
import * as store from "../store.js";
import { $, el, showView } from "./dom.js";
import { introText } from "./enrol.js";
import { permissionText, askOnce } from "./notify.js";

async function row(e, onRemoved) {
  const remove = el("button", {
    type: "button", class: "secondary", textContent: "Remove", "aria-label": "Remove " + e.label,
    onclick: async () => {
      if (!confirm("Forget " + e.label + " in this browser? Its keys, its token and its conversations are deleted here; the home PC keeps this browser in its Trust list until you remove it there.")) return;
      await store.removeEnrolment(e.id);
      onRemoved();
    },
  });
  return el("li", { "aria-label": e.label },
    el("strong", { textContent: e.label }),
    el("span", { class: "meta", textContent: "mesh " + e.meshID + " · this browser: " + JSON.stringify(e.browserName) }),
    el("span", { class: "meta", textContent: "this browser's code" }),
    el("div", { class: "code", textContent: await safetyCode(e.identity.sign.publicKey) }),
    el("span", { class: "meta", textContent: "home PC code" }),
    el("div", { class: "code", textContent: e.pin ? await safetyCode(e.pin.homeKey) : "none pinned" }),
    el("p", { class: e.pin && !e.introError ? "" : "bad", textContent: introText(e) }),
    remove);
}

export async function showSettings(list, onRemoved) {
  const items = await Promise.all(list.map((e) => row(e, onRemoved)));
  $("enrolmentList").replaceChildren(...items);
  $("notifyState").textContent = permissionText();
}

export function startSettings(onAdd) {
  $("addHome").onclick = onAdd;
  $("notifyOn").onclick = async () => {
    await askOnce(true);
    $("notifyState").textContent = permissionText();
  };
}

export { showView };
