#include "app/backends.hpp"

#include "base/quote.hpp"

namespace korvane {

backend::~backend() = default;

namespace {

// A fresh instance per call: the tool's path is detected again for every job,
// so a tool installed or removed while the program runs is picked up.
template <class B>
Result<std::shared_ptr<backend>> detected(const std::string& name) {
    auto b = std::make_shared<B>();
    Detection d = b->Detect();
    if (!d.Found) return fail("backend " + quote(name) + " not found on this PC (not on PATH)");
    b->path = d.Path;
    return std::shared_ptr<backend>(std::move(b));
}

}  // namespace

Result<std::shared_ptr<backend>> backendByName(const std::string& name) {
    if (name.empty() || name == "claude") return detected<claudeBackend>(name);
    if (name == "codex") return detected<codexBackend>(name);
    if (name == "agy" || name == "antigravity") return detected<agyBackend>(name);
    if (name == "mock") return std::shared_ptr<backend>(std::make_shared<mockBackend>());
    return fail("unknown backend " + quote(name) + " (this agent supports: claude, codex, agy)");
}

Detection mockBackend::Detect() {
    Detection d;
    d.Found = true;
    d.Version = "mock";
    return d;
}

std::string mockBackend::Name() { return "mock"; }

RunOutput mockBackend::Run(const Context&, const std::string& prompt, const workFolder& cwd,
                           const progressSink& progress) {
    if (progress) progress("[korvane mock] working on it\n");
    RunOutput out;
    out.result.Text = "[korvane mock] home agent received: " + quote(prompt) + " (cwd=" + cwd.path + ")";
    out.result.Used.OutputTokens = estimateTokens(out.result.Text);
    out.result.Used.InputTokens = estimateTokens(prompt);
    out.result.Used.TokensEstimated = true;
    return out;
}

}  // namespace korvane
