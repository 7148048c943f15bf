/*
 * Turns a settings request into calls on the state. The body is parsed, the three switches and
 * then the two approval values are checked and collected, and only after that does the first
 * setter run, so a malformed value is refused while nothing has been touched. A key that is
 * missing or null counts as not given, and its setter is not called. The answer is built from a
 * snapshot taken after the setters, so it also shows settings the request did not mention.
 */
#include "web/settings.hpp"

#include <httplib.h>

#include <optional>

#include "web/handlers.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

// The ceiling and the timeout go through modeCeiling and approvalTimeout, as in the status
// document, so both answers give the same reading of one config. The key names are those the
// request uses.
Json settingsJson(const stateView& v) {
    const appConfig& cfg = v.cfg;
    return Json{{"resume_provider", cfg.ResumeProvider},
                {"start_with_system", v.startWithSystem},
                {"codex_outside_git", cfg.CodexOutsideGit},
                {"mode_ceiling", std::string(modeName(modeCeiling(cfg)))},
                {"approval_timeout_minutes", approvalTimeout(cfg).count()}};
}

// The home PC's approval settings as the request gives them; an error text
// for the first one that is not what it may be.
struct approvalSettings {
    // Left unset when the request omits the key or sends null; the handler then leaves that
    // setting alone.
    std::optional<permissionMode> ceiling;
    std::optional<int64_t> minutes;
};

std::optional<std::string> readApprovalSettings(const Json& body, approvalSettings& out) {
    if (const Json* v = findField(body, "mode_ceiling"); v && !v->is_null()) {
        // A value that is not a string ends up as nullopt, just like an unknown name, so one error
        // text covers both.
        auto m = v->is_string() ? modeFromName(v->get<std::string>()) : std::nullopt;
        if (!m) return "mode_ceiling must be read-only, ask, edits or full-auto";
        out.ceiling = m;
    }
    if (const Json* v = findField(body, "approval_timeout_minutes"); v && !v->is_null()) {
        const bool whole = v->is_number_integer() || v->is_number_unsigned();
        // Anything but a whole number leaves n at 0, and the test below refuses it: 30.5 or "30"
        // is an error, 30 passes, and 0 or a negative number falls under the lower bound.
        const int64_t n = whole && v->is_number_integer() ? v->get<int64_t>() : 0;
        if (!whole || n < 1 || n > maxApprovalMinutes)
            return "approval_timeout_minutes must be a whole number from 1 to " + std::to_string(maxApprovalMinutes);
        out.minutes = n;
    }
    return std::nullopt;
}

}  // namespace

void handleSettings(state& st, const httplib::Request& req, httplib::Response& res) {
    auto parsed = parseJSONFirst(req.body);
    if (!parsed || !parsed->is_object()) {
        writeError(res, 400, "bad request");
        return;
    }
    struct setting {
        const char* key;
        // Keeps "sent as false" apart from "not sent": {"resume_provider": false} gives given =
        // true and on = false and is applied, while a missing key leaves given false.
        bool given = false;
        bool on = false;
    } resume{"resume_provider"}, system{"start_with_system"}, codexOutsideGit{"codex_outside_git"};
    for (setting* s : {&resume, &system, &codexOutsideGit}) {
        const Json* v = findField(*parsed, s->key);
        if (!v || v->is_null()) continue;
        if (!v->is_boolean()) {
            writeError(res, 400, std::string(s->key) + " must be true or false");
            return;
        }
        s->given = true;
        s->on = v->get<bool>();
    }
    approvalSettings approvals;
    if (auto bad = readApprovalSettings(*parsed, approvals)) return writeError(res, 400, *bad);
    // Reached with nothing to do by a body such as {} or {"mode_ceiling": null}, or one with
    // unknown keys only. Answering 200 there would look as if a setting had been saved.
    if (!resume.given && !system.given && !codexOutsideGit.given && !approvals.ceiling && !approvals.minutes) {
        writeError(res, 400,
                   "no setting given (resume_provider, start_with_system, codex_outside_git, mode_ceiling, "
                   "approval_timeout_minutes)");
        return;
    }
    if (resume.given)
        if (auto r = st.setResumeProvider(resume.on); !r) return writeFailure(res, r.error(), 500);
    if (system.given)
        if (auto r = st.setStartWithSystem(system.on); !r) return writeFailure(res, r.error(), 500);
    if (codexOutsideGit.given)
        if (auto r = st.setCodexOutsideGit(codexOutsideGit.on); !r) return writeFailure(res, r.error(), 500);
    if (approvals.ceiling)
        if (auto r = st.setModeCeiling(*approvals.ceiling); !r) return writeFailure(res, r.error(), 500);
    if (approvals.minutes)
        if (auto r = st.setApprovalTimeout(*approvals.minutes); !r) return writeFailure(res, r.error(), 500);
    writeJSON(res, 200, settingsJson(st.snapshot()));
}

}  // namespace korvane
