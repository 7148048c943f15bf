// What this browser keeps, in IndexedDB only: its enrolments (one per home
// PC: the non-extractable keys, the device token, the pins) and the
// conversations, with the bounds of the PC client (docs/protocol.md,
// "Conversations live on the client").

export const maxConversations = 100;
export const maxTurns = 200;
export const maxTextBytes = 32 * 1024 * 1024;
export const titleChars = 60;

const dbName = "korvane";
let opened = null;

function db() {
  opened ??= new Promise((resolve, reject) => {
    const req = indexedDB.open(dbName, 1);
    req.onupgradeneeded = () => {
      req.result.createObjectStore("enrolments", { keyPath: "id" });
      req.result.createObjectStore("conversations", { keyPath: "id" }).createIndex("enrolment", "enrolment");
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
  return opened;
}

const done = (req) => new Promise((resolve, reject) => {
  req.onsuccess = () => resolve(req.result);
  req.onerror = () => reject(req.error);
});

async function run(stores, mode, fn) {
  const tx = (await db()).transaction(stores, mode);
  const result = fn(tx);
  await new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
  return await result;
}

const all = (tx, name) => done(tx.objectStore(name).getAll());

export const newID = () => crypto.randomUUID();

// Enrolments, oldest first.
export async function enrolments() {
  const list = await run(["enrolments"], "readonly", (tx) => all(tx, "enrolments"));
  return list.sort((a, b) => a.createdAt - b.createdAt);
}

export async function putEnrolment(e) {
  await run(["enrolments"], "readwrite", (tx) => tx.objectStore("enrolments").put(e));
}

// Forgets an enrolment's keys, token and pins, and its conversations.
export async function removeEnrolment(id) {
  await run(["enrolments", "conversations"], "readwrite", (tx) => {
    tx.objectStore("enrolments").delete(id);
    const convs = tx.objectStore("conversations");
    convs.index("enrolment").getAllKeys(id).onsuccess = (ev) => {
      for (const key of ev.target.result) convs.delete(key);
    };
  });
}

// Newest first, by their latest question.
export async function conversations() {
  const list = await run(["conversations"], "readonly", (tx) => all(tx, "conversations"));
  return list.sort((a, b) => b.updatedAt - a.updatedAt);
}

export async function deleteConversation(id) {
  await run(["conversations"], "readwrite", (tx) => tx.objectStore("conversations").delete(id));
}

// The first line of the first question with text, cut at 60 characters.
export function titleOf(question) {
  const line = question.split("\n").map((l) => l.trim()).find((l) => l) || "";
  if (!line) return "(empty question)";
  const chars = [...line];
  return chars.length > titleChars ? chars.slice(0, titleChars).join("") + "…" : line;
}

const encoder = new TextEncoder();
const textBytes = (c) =>
  c.turns.reduce((n, t) => n + encoder.encode(t.question || "").length + encoder.encode(t.answer || "").length, 0);

// What the bounds keep of `list` (newest first): the newest conversations,
// the latest turns of each, and the oldest conversations going first while
// the texts are over their bound; the newest keeps at least its latest turn.
export function bounded(list) {
  const keep = list.slice(0, maxConversations).map((c) =>
    c.turns.length > maxTurns ? { ...c, turns: c.turns.slice(-maxTurns) } : c);
  let total = keep.reduce((n, c) => n + textBytes(c), 0);
  while (total > maxTextBytes && keep.length > 1) total -= textBytes(keep.pop());
  if (keep.length && total > maxTextBytes) {
    const newest = { ...keep[0], turns: [...keep[0].turns] };
    while (total > maxTextBytes && newest.turns.length > 1) {
      const before = textBytes(newest);
      newest.turns.shift();
      total -= before - textBytes(newest);
    }
    keep[0] = newest;
  }
  return keep;
}

// Stores `c` and applies the bounds to all conversations in one transaction.
export async function putConversation(c) {
  await run(["conversations"], "readwrite", async (tx) => {
    const convs = tx.objectStore("conversations");
    convs.put(c);
    const list = (await done(convs.getAll())).sort((a, b) => b.updatedAt - a.updatedAt);
    const keep = bounded(list);
    const kept = new Set(keep.map((k) => k.id));
    for (const old of list) if (!kept.has(old.id)) convs.delete(old.id);
    for (let i = 0; i < keep.length; i++) if (keep[i] !== list[i]) convs.put(keep[i]);
  });
}
