// What a job's answer and progress say, checked as the PC client checks
// them: with a pinned home PC only its signed word counts, and an end the
// relay made itself is shown as the relay's (docs/protocol.md, trust
// version 1, "Client rules").
import { open } from "../crypto.js";
import { openAnswer, openChunk } from "../trust.js";

export const answerNotSigned = "answer not signed by the home PC";
export const stoppedByOtherCancel = "stopped by a cancel this client did not send";
export const cancelledByClient = "cancelled by the client";
export const relayReports = "the relay reports: ";

export const ended = (status) => status === "done" || status === "failed";

function relayEnd(error, cancelledHere) {
  // This client's own cancel, confirmed, is its own word.
  if (cancelledHere && error === cancelledByClient) return error;
  return relayReports + (error || "job failed");
}

// `{ status, output, error, session }` of an ended job asked in `turn`.
export async function readAnswer(enrolment, turn, job) {
  const { identity, pin } = enrolment;
  if (!pin) {
    let output = job.output || "";
    if (output && job.encrypted) {
      try {
        output = await open(identity.seal.privateKey, output);
      } catch (e) {
        return { status: "failed", output: "", error: "open answer: " + e.message, session: "" };
      }
    }
    const error = job.status === "failed" && job.ended_by === "relay" ? relayEnd(job.error, turn.cancelled) : job.error || "";
    return { status: job.status, output, error, session: job.answer_session || "" };
  }
  // Neither the relay's own end nor another device's bare error is the home PC's word.
  if (!job.output) {
    if (job.status === "done") return { status: "failed", output: "", error: answerNotSigned, session: "" };
    return { status: "failed", output: "", error: relayEnd(job.error, turn.cancelled), session: "" };
  }
  let a;
  try {
    if (!job.encrypted) throw new Error("not sealed");
    a = await openAnswer(identity, pin, turn.nonce, job);
  } catch {
    return { status: "failed", output: "", error: answerNotSigned, session: "" };
  }
  const error = a.error === cancelledByClient && !turn.cancelled ? stoppedByOtherCancel : a.error || "";
  const status = job.status === "done" && error ? "failed" : job.status;
  return { status, output: a.output || "", error, session: a.session || "" };
}

// One chunk of a job's progress: `{ kind: "progress", text }`, an approval,
// a withdrawal, or `{ kind: "unsigned", text }`.
export async function readChunk(enrolment, turn, chunk) {
  const { identity, pin } = enrolment;
  if (pin) return openChunk(identity, pin, turn.nonce, chunk.chunk);
  if (!chunk.encrypted) return { kind: "progress", text: chunk.chunk };
  try {
    return { kind: "progress", text: await open(identity.seal.privateKey, chunk.chunk) };
  } catch {
    return { kind: "unsigned", text: "[progress that cannot be opened]" };
  }
}
