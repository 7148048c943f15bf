#include "app/state.hpp"

#include <cstdio>

#include "base/fspath.hpp"
#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "platform/atomic_file.hpp"

namespace korvane {

state::state() : outbox_(std::make_unique<resultOutbox>([this](const std::string& line) { logf(line); })) {}

Status state::save() {
    auto folder = fromPath(toPath(cfgPath).parent_path());
    if (auto made = platform::createFolderChain(folder); !made) return made;
    return platform::writeFileAtomic(cfgPath, encodeConfig(cfg));
}

void state::logf(const std::string& message) {
    std::string line = Time::now().clock() + " " + message;
    {
        std::lock_guard lk(mu);
        logs.push_back(line);
        if (logs.size() > maxLogLines) logs.erase(logs.begin(), logs.begin() + (logs.size() - maxLogLines));
    }
    processLog(line);
}

std::shared_ptr<const std::string> state::logsJSON() {
    // The lines are compared rather than a change counted: tests and tools
    // also fill `logs` directly, and comparing 200 short lines costs far less
    // than escaping them again.
    if (logsJSON_ && logs == logsJSONFrom_) return logsJSON_;
    std::string out;
    if (logs.empty()) {
        out = "null";
    } else {
        out += '[';
        for (size_t i = 0; i < logs.size(); ++i) {
            if (i) out += ',';
            out += jsonCompact(Json(logs[i]));
        }
        out += ']';
    }
    logsJSONFrom_ = logs;
    logsJSON_ = std::make_shared<const std::string>(std::move(out));
    return logsJSON_;
}

void state::notifyChange() {
    if (onChange) onChange();
}

void processLog(const std::string& message) {
    std::string out = Time::now().logStamp() + " " + message + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace korvane
