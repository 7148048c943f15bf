// Conversations: asking (a new one or a follow-up), following each running
// job through held progress reads, Cancel, and the agent's requests.
import * as store from "../store.js";
import { seal } from "../crypto.js";
import { makeCancel, makeJob } from "../trust.js";
import { sealedJobBody } from "../relay.js";
import { $, say } from "./dom.js";
import { ended, readAnswer, readChunk } from "./answer.js";
import { carriesApprovals, clientOf, features, homeKeyChangedText, homeOf, knownFeatures, jobTarget, showReachable, unreachable } from "./home.js";
import { showApprovals } from "./approvals.js";
import { showList, showThread } from "./thread.js";
import { askOnce, notify } from "./notify.js";

const maxSettled = 1024;
const retryMs = 3000;
const pollMs = 1500;  // a relay without progress is asked this often

let enrolmentsOf = () => [];
let convs = [];
let selected = null;
const transcripts = new Map();  // job id → text seen live
const openRequests = new Map();  // job id → Map(request → approval)
const following = new Set();  // job ids

const enrolmentOf = (c) => enrolmentsOf().find((e) => e.id === c.enrolment);
const labelOf = (c) => (enrolmentsOf().length > 1 ? enrolmentOf(c)?.label || "" : "");
const current = () => convs.find((c) => c.id === selected) || null;
const lastTurn = (c) => c.turns[c.turns.length - 1];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function render() {
  const c = current();
  showList(convs, selected, labelOf, pick);
  showThread(c, transcripts, c ? labelOf(c) : "");
  const t = c && lastTurn(c);
  const running = t && !ended(t.status);
  // Cancel is offered where the relay can carry it, as on the PC client.
  const known = knownFeatures();
  $("cancel").hidden = !running || (known !== null && !known.includes("cancel"));
  // What was decided stays in view after the job ends, until another job is shown.
  const job = t && enrolmentOf(c)?.pin ? { enrolment: enrolmentOf(c), turn: t, jobID: t.jobID, settle: (r) => settle(c, t, r) } : null;
  showApprovals(job, (running && openRequests.get(t.jobID)) || new Map());
  document.title = (waiting() ? "(" + waiting() + ") " : "") + "korvane";
  // Without client-messages (or progress) no decision can go back: questions run read only.
  $("approvalsState").hidden = !known || carriesApprovals(known);
  showPresence();
}

const waiting = () => [...openRequests.values()].reduce((n, m) => n + m.size, 0);

// The home PC of the conversation shown, or of the one a new question goes to.
function showPresence() {
  const c = current();
  const e = c ? enrolmentOf(c) : enrolmentsOf().find((x) => x.id === $("homePick").value);
  const pill = $("home");
  const h = e ? homeOf(e) : null;
  pill.hidden = !h || !h.text;
  if (!h) return;
  pill.textContent = h.keyChanged ? homeKeyChangedText : h.text;
  pill.className = "pill " + (h.state === "online" && !h.keyChanged ? "ok" : "bad");
}

function pick(id) {
  selected = id;
  $("convList").hidden = true;
  $("listToggle").setAttribute("aria-expanded", "false");
  say($("askState"), "");
  render();
}

async function save(c) {
  c.updatedAt = Math.max(c.updatedAt, ...c.turns.map((t) => t.askedAt));
  await store.putConversation(c);
  convs = await store.conversations();
}

// Changes a turn as the conversations now stand: what a caller held may
// have been replaced by a newer read meanwhile.
async function update(cid, jobID, fn) {
  const c = convs.find((x) => x.id === cid);
  const t = c?.turns.find((x) => x.jobID === jobID);
  if (!t) return;
  fn(c, t);
  await save(c);
}

function settle(c, t, request) {
  openRequests.get(t.jobID)?.delete(request);
  update(c.id, t.jobID, (_, fresh) => {
    fresh.settled = [...(fresh.settled || []), request].slice(-maxSettled);
  }).then(render);
}

function jobLine(job, home) {
  const away = job.status === "queued" && home.queued ? " — " + home.queued : "";
  return "job " + job.id + " " + job.status + away;
}

// Takes one chunk of progress into the transcript or the open requests.
async function takeChunk(e, t, chunk) {
  const m = await readChunk(e, t, chunk);
  const open = openRequests.get(t.jobID) || new Map();
  openRequests.set(t.jobID, open);
  if ((m.kind === "progress" || m.kind === "unsigned") && m.text) {
    transcripts.set(t.jobID, (transcripts.get(t.jobID) || "") + m.text);
  } else if (m.kind === "approval" && !(t.settled || []).includes(m.approval.request)) {
    if (!open.has(m.approval.request)) notify("the home PC's agent waits for your answer");
    open.set(m.approval.request, m.approval);
  } else if (m.kind === "withdrawn") {
    open.delete(m.request);
  }
}

// Returns the job as this page takes it: an answer that does not open as the
// home PC's fails here, whatever status the relay gives it.
async function finish(c, t, job) {
  const e = enrolmentOf(c);
  const a = await readAnswer(e, t, job);
  openRequests.delete(t.jobID);
  await update(c.id, t.jobID, (fc, ft) => {
    Object.assign(ft, { status: a.status, answer: a.output, error: a.error, answeredAt: Date.now() });
    if (a.session) fc.session = a.session;
  });
  notify(a.error ? "the home PC answered with an error" : "the home PC answered");
  return { ...job, status: a.status };
}

// Follows a job until it ends: held reads of its progress where the relay
// has them, else a read of the job every 1,500 ms. An unreachable relay is
// tried again; a job the relay no longer knows ends failed.
async function follow(cid, jobID) {
  if (following.has(jobID)) return;
  following.add(jobID);
  try {
    let after = 0;
    for (;;) {
      const c = convs.find((x) => x.id === cid);
      const t = c?.turns.find((x) => x.jobID === jobID);
      const e = c && enrolmentOf(c);
      if (!t || !e || ended(t.status)) return;
      try {
        const f = await features();
        const relay = clientOf(e);
        let status;
        if (f.includes("progress")) {
          const page = await relay.progress(jobID, after);
          for (const chunk of page.chunks || []) {
            after = Math.max(after, chunk.seq);
            await takeChunk(e, t, chunk);
          }
          status = page.status;
          if (status === "running" && t.status === "queued") await update(cid, jobID, (_, ft) => { ft.status = status; });
        } else {
          await sleep(pollMs);
        }
        if (!f.includes("progress") || ended(status)) {
          let job = await relay.job(jobID);
          if (ended(job.status)) job = await finish(c, t, job);
          else if (job.status !== t.status) await update(cid, jobID, (_, ft) => { ft.status = job.status; });
          if (c.id === selected) say($("askState"), jobLine(job, homeOf(e)));
        }
        showReachable(true);
        render();
      } catch (err) {
        if (unreachable(err)) {
          showReachable(false);
          await sleep(retryMs);
        } else if (err.status === 404) {
          await update(cid, jobID, (_, ft) => Object.assign(ft, { status: "failed", error: "the relay no longer knows this job" }));
          render();
        } else {
          if (c.id === selected) say($("askState"), err.message, "bad");
          await sleep(retryMs);
        }
      }
    }
  } finally {
    following.delete(jobID);
  }
}

async function submit(e, c, prompt, mode) {
  const relay = clientOf(e);
  const target = await jobTarget(e);
  if (e.pin) {
    const f = await features();
    const { sealed, nonce } = await makeJob(e.identity, e.pin, {
      prompt, cwd: c.folder, agent: c.agent, session: c.session, mode, approvals: carriesApprovals(f),
    });
    return { job: await relay.submit(sealedJobBody(sealed, target.to)), nonce };
  }
  // Without a pin the job is sealed for the key the relay lists for the home PC.
  const home = target.devices.find((d) => d.role === "agent" && d.public_key);
  if (!home) throw new Error("no home PC in this mesh yet");
  const body = { prompt: await seal(home.public_key, prompt), encrypted: true };
  if (c.agent) body.backend = c.agent;
  if (c.folder) body.cwd = c.folder;
  if (c.session) body.session = c.session;
  return { job: await relay.submit(body), nonce: "" };
}

async function ask(ev) {
  ev.preventDefault();
  askOnce();
  const state = $("askState");
  const prompt = $("prompt").value;
  if (!prompt.trim()) return say(state, "prompt required", "bad");
  const old = current();
  if (old && !ended(lastTurn(old).status)) {
    return say(state, "the conversation's last question is still being answered; wait for it or cancel it", "bad");
  }
  const e = old ? enrolmentOf(old) : enrolmentsOf().find((x) => x.id === $("homePick").value);
  if (!e) return say(state, "enrol as client first", "bad");
  const mode = $("askMode").value;
  const now = Date.now();
  const c = old ? { ...old, turns: [...old.turns] } : {
    id: store.newID(), enrolment: e.id, title: store.titleOf(prompt), agent: $("askAgent").value,
    folder: $("askFolder").value, session: "", createdAt: now, updatedAt: now, turns: [],
  };
  c.mode = mode;
  $("ask").disabled = true;
  say(state, "sending…");
  let sent;
  try {
    sent = await submit(e, c, prompt, mode);
  } catch (err) {
    if (unreachable(err)) showReachable(false);
    // The typed question stays where it is.
    return say(state, "submit: " + err.message, "bad");
  } finally {
    $("ask").disabled = false;
  }
  const { job, nonce } = sent;
  c.turns.push({ jobID: job.id, nonce, question: prompt, status: job.status || "queued", askedAt: now });
  await save(c);
  $("prompt").value = "";
  selected = c.id;
  const home = homeOf(e);
  say(state, jobLine({ id: job.id, status: job.status || "queued" }, home) + (home.queued ? "" : " — waiting for home PC…"));
  render();
  follow(c.id, job.id);
}

async function cancel() {
  const c = current();
  const t = c && lastTurn(c);
  if (!t || ended(t.status)) return;
  const e = enrolmentOf(c);
  $("cancel").disabled = true;
  try {
    await update(c.id, t.jobID, (_, ft) => { ft.cancelled = true; });
    const proof = e.pin && t.nonce ? await makeCancel(e.identity, e.pin, t.nonce) : undefined;
    const job = await clientOf(e).cancel(t.jobID, proof);
    say($("askState"), jobLine(job, homeOf(e)));
  } catch (err) {
    if (unreachable(err)) showReachable(false);
    say($("askState"), "cancel: " + err.message, "bad");
  } finally {
    $("cancel").disabled = false;
  }
}

async function remove() {
  const c = current();
  if (!c || !confirm("Delete this conversation from this browser? The home PC's agent keeps its own session.")) return;
  await store.deleteConversation(c.id);
  convs = await store.conversations();
  selected = null;
  render();
}

// Reads the conversations and follows every job still running.
let firstRead = true;

export async function reload() {
  convs = await store.conversations();
  // Opened anew, the app shows where the user left off: the latest conversation.
  if (firstRead) selected = convs[0]?.id ?? null;
  firstRead = false;
  if (selected && !current()) selected = null;
  for (const c of convs) {
    const t = lastTurn(c);
    if (t && !ended(t.status) && enrolmentOf(c)) follow(c.id, t.jobID);
  }
  render();
}

// A new conversation, to be asked of enrolment `id` (one just made, say).
export function startNew(id) {
  if ([...$("homePick").options].some((o) => o.value === id)) $("homePick").value = id;
  pick(null);
}

export function startConversations(enrolments) {
  enrolmentsOf = enrolments;
  $("askForm").onsubmit = ask;
  $("cancel").onclick = cancel;
  $("deleteConv").onclick = remove;
  $("homePick").onchange = showPresence;
  $("newConv").onclick = () => { pick(null); $("prompt").focus(); };
  $("listToggle").onclick = () => {
    const open = $("convList").hidden;
    $("convList").hidden = !open;
    $("listToggle").setAttribute("aria-expanded", String(open));
  };
}
