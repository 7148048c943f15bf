// The agent's open requests of the job being followed, as cards with
// Allow / Allow for this conversation / Deny (and a question's answers).
// A decision is signed for the pinned home PC and sent through the job's
// messages; the relay's 409 or 404 closes the request, anything else
// leaves it open to be tried again (docs/approvals.md, "The client's rules").
import { makeDecision } from "../trust.js";
import { $, el, whenText } from "./dom.js";
import { clientOf } from "./home.js";

function titleOf(a) {
  const by = a.tool ? " (" + a.tool + ")" : "";
  switch (a.kind) {
    case "command": return "the agent wants to run a command" + by;
    case "edit": return "the agent wants to change " + (a.file && !a.file.includes("\n") ? a.file : "files") + by;
    case "question": return "the agent asks";
    default: return "the agent wants to use " + (a.tool || "a tool");
  }
}

const subject = (a) => (a.command ? ": " + a.command : a.file ? ": " + a.file : a.question ? ": " + a.question : "");

// `job` is { enrolment, turn, jobID, settle(requestID) }.
function card(job, a) {
  const box = el("div", { class: "approval", role: "group", "aria-label": titleOf(a) });
  box.append(el("div", { class: "what", textContent: titleOf(a) }));
  if (a.command) box.append(el("pre", { textContent: a.command }));
  if (a.folder) box.append(el("span", { class: "meta", textContent: "in " + a.folder }));
  if (a.file && (a.kind !== "edit" || a.file.includes("\n"))) box.append(el("span", { class: "meta", textContent: a.file }));
  if (a.diff) box.append(el("pre", { textContent: a.diff }));
  if (a.reason) box.append(el("div", { textContent: "why: " + a.reason }));
  if (a.expires) {
    box.append(el("span", { class: "meta", textContent: "denied unanswered at " + whenText(a.expires * 1000) }));
  }
  const msg = el("p", { class: "bad", role: "status" });
  const controls = () => box.querySelectorAll("button, input");
  const send = async (decision, reason, answers, said) => {
    for (const c of controls()) c.disabled = true;
    msg.textContent = "";
    try {
      const sealed = await makeDecision(job.enrolment.identity, job.enrolment.pin, job.turn.nonce,
        { request: a.request, decision, reason, answers });
      await clientOf(job.enrolment).postMessage(job.jobID, sealed);
      job.settle(a.request);
      box.replaceWith(el("p", { class: "decided", textContent: said + subject(a) }));
    } catch (e) {
      if (e.status === 409 || e.status === 404) {
        job.settle(a.request);
        box.replaceWith(el("p", { class: "decided", textContent: "not sent: " + e.message }));
        return;
      }
      msg.textContent = e.message;
      for (const c of controls()) c.disabled = false;
    }
  };
  const why = el("input", { type: "text", placeholder: "reason (optional)", "aria-label": "Reason for a deny" });
  const button = (text, cls, fn) => el("button", { type: "button", class: cls, textContent: text, onclick: fn });
  const deny = button("Deny", "secondary", () => {
    const r = why.value.trim();
    send("deny", r, [], "denied" + (r ? " (" + r + ")" : ""));
  });
  if (a.kind === "question") {
    if (a.question) box.append(el("div", { textContent: a.question }));
    const group = "q-" + a.request;
    for (const o of a.options || []) {
      box.append(el("label", { class: "option" }, el("input", { type: "radio", name: group, value: o }), o));
    }
    const own = el("input", { type: "text", placeholder: "or your own answer", "aria-label": "Your own answer" });
    box.append(own);
    box.append(el("div", { class: "row" }, button("Answer", "", () => {
      const picked = box.querySelector("input[type=radio]:checked");
      const given = own.value.trim() || (picked ? picked.value : "");
      if (!given) return void (msg.textContent = "pick or type an answer");
      send("allow", "", [given], "answered " + JSON.stringify(given));
    }), deny));
  } else {
    box.append(el("div", { class: "row" },
      button("Allow", "", () => send("allow", "", [], "allowed")),
      button("Allow for this conversation", "secondary",
        () => send("allow-conversation", "", [], "allowed for this conversation")),
      deny));
  }
  box.append(why, msg);
  return box;
}

// Shows the open requests of `job` (a Map request → content), keeping the
// cards already shown so that a reason being typed survives the next read.
export function showApprovals(job, open) {
  const area = $("approvals");
  if (!job || area.dataset.job !== job.jobID) {
    area.replaceChildren();
    area.dataset.job = job ? job.jobID : "";
  }
  if (!job) return;
  for (const c of [...area.querySelectorAll(".approval")]) if (!open.has(c.dataset.request)) c.remove();
  for (const [id, a] of open) {
    if (area.querySelector(`.approval[data-request="${CSS.escape(id)}"]`)) continue;
    const c = card(job, a);
    c.dataset.request = id;
    area.append(c);
    c.scrollIntoView({ block: "nearest" });
  }
}
