/*
 * Settles a job's permission mode by narrowing it step by step, from the mode asked for to the
 * ceiling and then to read only, and appends the reason to the answer's text.
 */
#include "app/home/run_mode.hpp"

namespace korvane {

runMode modeForJob(const std::optional<admittedJob>& signer, const runModeFacts& facts) {
    // An unknown mode name counts as asking for read only, as an unsigned job does.
    const permissionMode wanted = signer ? modeFromName(signer->content.Mode).value_or(permissionMode::readOnly)
                                         : permissionMode::readOnly;
    runMode out{capMode(wanted, facts.ceiling), ""};
    if (out.mode != wanted)
        out.note = "(ran as \"" + std::string(modeText(out.mode)) +
                   "\": the most a remote question may do on this home PC)";
    // Leaving here keeps the ceiling's note for a job capped to read only.
    if (out.mode == permissionMode::readOnly) return out;
    // Read only whatever was asked: without a client that answers, through a
    // relay that carries its words, nobody could allow anything.
    if (!signer || !signer->content.Approvals)
        return {permissionMode::readOnly, "(ran read only: this client cannot answer the agent's requests)"};
    if (!facts.relayCarries)
        return {permissionMode::readOnly, "(ran read only: the relay cannot carry the agent's requests)"};
    // A mode that never asks passes this check, but not without the two before it.
    if (modeAsks(out.mode) && !facts.backendAsks)
        return {permissionMode::readOnly, "(ran read only: this agent cannot ask for approval)"};
    return out;
}

std::string withNote(const std::string& answer, const std::string& note) {
    if (note.empty()) return answer;
    if (answer.empty()) return note;
    // A blank line parts the two, whether or not the answer already ends its last line.
    return answer + (answer.ends_with('\n') ? "\n" : "\n\n") + note;
}

}  // namespace korvane
