// The page: which view shows, the enrolments, and starting the rest.
import { inviteFromLocation } from "./invite.js";
import * as store from "./store.js";
import { $, el, showView, shownView } from "./ui/dom.js";
import { offerInvite, startEnrol } from "./ui/enrol.js";
import { render, reload, startConversations, startNew } from "./ui/conversation.js";
import { showSettings, startSettings } from "./ui/settings.js";
import { look, showReachable, watchHomes } from "./ui/home.js";
import { startVersionWatch } from "./ui/version.js";
import { fillChoices } from "./ui/choices.js";

let list = [];

// The invite must not stay in the address bar or the history.
function takeInvite() {
  const text = inviteFromLocation(location);
  if (location.hash) history.replaceState(null, "", location.pathname);
  return text;
}
const invite = takeInvite();

function showHomePick() {
  const pick = $("homePick");
  const was = pick.value;
  pick.replaceChildren(...list.map((e) => el("option", { value: e.id, textContent: e.label })));
  if (list.some((e) => e.id === was)) pick.value = was;
  $("homePickField").hidden = list.length < 2;
}

async function enrolmentsChanged() {
  list = await store.enrolments();
  showHomePick();
  $("enrolBack").hidden = !list.length;
  await reload();
  await showSettings(list, async () => {
    await enrolmentsChanged();
    if (!list.length) showView("enrolView");
  });
}

async function start() {
  if ("serviceWorker" in navigator) navigator.serviceWorker.register("/app/sw.js", { scope: "/app/" }).catch(() => {});
  fillChoices();
  startVersionWatch();
  startConversations(() => list);
  startEnrol((e, confirmed) => enrolmentsChanged().then(() => { if (!confirmed) startNew(e.id); }), () => list.length > 0);
  startSettings(() => showView("enrolView"));
  $("menu").onclick = () => showView(shownView() === "settingsView" ? (list.length ? "convView" : "enrolView") : "settingsView");
  await enrolmentsChanged();
  // A link opened while the app is open changes only the fragment: no new load.
  addEventListener("hashchange", () => {
    const text = takeInvite();
    if (text) offerInvite(text);
  });
  if (invite) offerInvite(invite);
  else showView(list.length ? "convView" : "enrolView");
  watchHomes(() => list, render);
  if (!navigator.onLine) showReachable(false);
  addEventListener("offline", () => showReachable(false));
  addEventListener("online", () => Promise.all(list.map(look)).then(render));
}

start();
