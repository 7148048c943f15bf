// The choices a question is asked with: the agents the home PC may run
// (empty: its own default) and the permission modes (docs/approvals.md).
import { $, el } from "./dom.js";

const agents = [["", "home default"], ["claude", "claude"], ["codex", "codex"], ["antigravity", "antigravity"]];
const modes = [["read-only", "read only"], ["ask", "ask me"], ["edits", "edits allowed"], ["full-auto", "full auto"]];

const options = (pairs) => pairs.map(([value, text]) => el("option", { value, textContent: text }));

export function fillChoices() {
  $("askAgent").replaceChildren(...options(agents));
  $("askMode").replaceChildren(...options(modes));
  $("askMode").value = "ask";
}
