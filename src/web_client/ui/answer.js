// What a job's answer and progress say to this browser: with a pinned home
// PC only its signed word counts (trust.js checks it), and an answer that
// does not open as that fails the job as the PC client fails it.
import { answerNotSigned, openAnswer, openChunk } from "../trust.js";

export const ended = (status) => status === "done" || status === "failed";

// `{ status, output, error, session }` of an ended job asked in `turn`.
export async function readAnswer(enrolment, turn, job) {
  try {
    const a = await openAnswer(enrolment.identity, enrolment.pin, turn.nonce, job, { cancelled: !!turn.cancelled });
    const status = job.status === "done" && a.error ? "failed" : job.status;
    return { status, output: a.output || "", error: a.error || "", session: a.session || "" };
  } catch {
    return { status: "failed", output: "", error: answerNotSigned, session: "" };
  }
}

// One chunk of a job's progress: `{ kind: "progress" | "unsigned", text }`,
// `{ kind: "approval", approval }` or `{ kind: "withdrawn", request }`.
export const readChunk = (enrolment, turn, chunk) => openChunk(enrolment.identity, enrolment.pin, turn.nonce, chunk);
