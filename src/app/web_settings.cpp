/*
 * Applies partial changes to three on/off settings and reports their values. The handler checks
 * the whole request before it calls a setter, then answers from a fresh snapshot. The status text
 * reads two of the values from the caller's view and asks the state for the system start value.
 */
#include "app/web_settings.hpp"

#include <httplib.h>

#include "app/web_handlers.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

Json settingsJson(state& st, const appConfig& cfg) {
    return Json{{"resume_provider", cfg.ResumeProvider},
                {"start_with_system", st.startWithSystem()},
                {"codex_outside_git", cfg.CodexOutsideGit}};
}

}  // namespace

void handleSettings(state& st, const httplib::Request& req, httplib::Response& res) {
    auto parsed = parseJSONFirst(req.body);
    if (!parsed || !parsed->is_object()) {
        writeError(res, 400, "bad request");
        return;
    }
    // given keeps an absent or null key apart from an explicit false, so settings the request
    // leaves out stay untouched.
    struct setting {
        const char* key;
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
    if (!resume.given && !system.given && !codexOutsideGit.given) {
        writeError(res, 400, "no setting given (resume_provider, start_with_system, codex_outside_git)");
        return;
    }
    // Setters run only after all three keys passed the type check, so a wrong type in the last key
    // changes nothing. The first setter that fails ends the request with a 500.
    if (resume.given)
        if (auto r = st.setResumeProvider(resume.on); !r) return writeError(res, 500, r.error().message());
    if (system.given)
        if (auto r = st.setStartWithSystem(system.on); !r) return writeError(res, 500, r.error().message());
    if (codexOutsideGit.given)
        if (auto r = st.setCodexOutsideGit(codexOutsideGit.on); !r) return writeError(res, 500, r.error().message());
    writeJSON(res, 200, settingsJson(st, st.snapshot().cfg));
}

// The text starts with a comma and has no braces: it continues a JSON object that already holds a
// key.
std::string sessionStatusKeys(state& st, const stateView& v) {
    std::string out = ",\"resume_provider\":" + jsonCompact(v.cfg.ResumeProvider) +
                      ",\"start_with_system\":" + jsonCompact(st.startWithSystem()) +
                      ",\"codex_outside_git\":" + jsonCompact(v.cfg.CodexOutsideGit);
    if (v.cfg.Consumer) out += ",\"home\":" + jsonCompact(presenceJson(st.homePresenceNow(), Time::now()));
    return out;
}

}  // namespace korvane
