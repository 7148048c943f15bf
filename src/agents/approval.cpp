/*
 * Turns verdicts into their wire names and back. The reverse lookup compares against verdictName
 * itself, so both directions share one spelling.
 */
#include "agents/approval.hpp"

namespace korvane {

const char* verdictName(verdict v) {
    switch (v) {
    case verdict::allow: return "allow";
    case verdict::allowForConversation: return "allow-conversation";
    case verdict::deny: return "deny";
    }
    return "deny";
}

// An unknown name leaves `out` untouched.
bool verdictFromName(const std::string& name, verdict& out) {
    for (verdict v : {verdict::allow, verdict::allowForConversation, verdict::deny}) {
        if (name == verdictName(v)) {
            out = v;
            return true;
        }
    }
    return false;
}

}  // namespace korvane
