// The conversation as the page shows it: the list, and one conversation's
// turns with the live transcript of the one being answered.
import { $, el, whenText } from "./dom.js";
import { ended } from "./answer.js";

export const answerText = (t) => (t.error ? "Error: " + t.error + "\n" : "") + (t.answer || "");

function usageText(t) {
  return [t.status, whenText(t.askedAt)].filter(Boolean).join(" · ");
}

function turnBlock(t, transcript) {
  const block = el("article", { class: "turn", "aria-label": "Question and answer" });
  block.append(el("div", { class: "q", textContent: t.question }));
  if (transcript) block.append(el("pre", { class: "transcript", textContent: transcript, "aria-label": "Live transcript" }));
  const answer = ended(t.status) ? answerText(t) : "waiting for the answer…";
  block.append(el("pre", { class: "answer", textContent: answer, "aria-label": "Answer" }));
  block.append(el("span", { class: "meta", textContent: usageText(t) }));
  return block;
}

let shownID;  // the mode is set from a conversation only when it is first shown

// `transcripts`: job id → text seen live.
export function showThread(c, transcripts, label) {
  if ((c?.id ?? null) !== shownID) {
    shownID = c?.id ?? null;
    $("askMode").value = c?.mode || "ask";
  }
  $("convHead").hidden = !c;
  $("newFields").hidden = !!c;
  $("promptLabel").textContent = c ? "Follow-up" : "Prompt";
  const thread = $("thread");
  if (!c) return thread.replaceChildren();
  $("convTitle").textContent = c.title;
  $("convInfo").textContent = [label, c.agent || "home default", c.folder].filter(Boolean).join(" · ");
  const atEnd = window.innerHeight + window.scrollY >= document.body.scrollHeight - 8;
  thread.replaceChildren(...c.turns.map((t) => turnBlock(t, transcripts.get(t.jobID))));
  if (atEnd) thread.lastElementChild?.scrollIntoView({ block: "end" });
}

export function showList(list, selected, labelOf, onPick) {
  const box = $("convList");
  if (!list.length) return box.replaceChildren(el("li", { class: "dim", textContent: "No conversations yet." }));
  box.replaceChildren(...list.map((c) => {
    const last = c.turns[c.turns.length - 1];
    const meta = [labelOf(c), c.agent || "home default", whenText(c.updatedAt),
      last && !ended(last.status) ? last.status : ""].filter(Boolean).join(" · ");
    const b = el("button", { type: "button", onclick: () => onPick(c.id) },
      el("span", { class: "conv-title", textContent: c.title }), el("span", { class: "conv-meta", textContent: meta }));
    if (c.id === selected) b.setAttribute("aria-current", "true");
    return el("li", {}, b);
  }));
}
