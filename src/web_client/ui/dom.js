// The few DOM helpers every view uses.

export const $ = (id) => document.getElementById(id);

export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === "class") e.className = v;
    else if (k.startsWith("aria-") || k === "role") e.setAttribute(k, v);
    else e[k] = v;
  }
  e.append(...children.filter((c) => c !== null && c !== undefined && c !== ""));
  return e;
}

const views = ["enrolView", "codesView", "convView", "settingsView"];

// One view at a time; the menu button says whether the settings are open.
export function showView(id) {
  for (const v of views) $(v).hidden = v !== id;
  $("menu").setAttribute("aria-expanded", String(id === "settingsView"));
  $("menu").textContent = id === "settingsView" ? "Back" : "Settings";
}

export const shownView = () => views.find((v) => !$(v).hidden) || "";

// Sets a status line's text and its colour class.
export function say(node, text, cls = "") {
  node.textContent = text;
  node.className = cls;
}

// Times of day on the 24-hour clock, with the date when not today.
export function whenText(ms) {
  if (!ms) return "";
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  const time = two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
  return d.toDateString() === new Date().toDateString() ? time : d.toLocaleDateString() + " " + time;
}
