// Notifications for approvals and answers while the app is in the
// background: asked for once, on the user's own gesture (browsers refuse
// it otherwise). The flag says only that it was asked; nothing secret.

const askedKey = "korvane.notifications-asked";
const supported = () => "Notification" in window;

export function permissionText() {
  if (!supported()) return "this browser shows no notifications";
  switch (Notification.permission) {
    case "granted": return "notifications on";
    case "denied": return "notifications blocked in this browser's settings";
    default: return "notifications off";
  }
}

// On a gesture; `force` for the settings' own button.
export async function askOnce(force = false) {
  if (!supported() || Notification.permission !== "default") return;
  if (!force && localStorage.getItem(askedKey)) return;
  localStorage.setItem(askedKey, "1");
  try { await Notification.requestPermission(); } catch { /* an older browser's callback form */ }
}

export async function notify(body) {
  if (!document.hidden || !supported() || Notification.permission !== "granted") return;
  // Phones show notifications only through the service worker.
  try {
    const reg = await navigator.serviceWorker?.getRegistration("/app/");
    if (reg) return await reg.showNotification("korvane", { body, tag: body, icon: "/app/icon.svg" });
    new Notification("korvane", { body });
  } catch { /* a browser that shows none */ }
}
