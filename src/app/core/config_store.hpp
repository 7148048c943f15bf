// The configuration as the running application holds it, behind a lock of
// its own: readers take a copy (or one value read under the lock), writers
// edit through change(), which saves the edited whole before it lets go.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/core/config.hpp"
#include "base/result.hpp"

namespace korvane {

class configStore {
public:
    configStore(std::string path, appConfig cfg) : path_(std::move(path)), cfg_(std::move(cfg)) {}
    configStore(const configStore&) = delete;
    configStore& operator=(const configStore&) = delete;

    // Where save() writes; empty for a configuration kept in memory only.
    const std::string& path() const { return path_; }

    appConfig copy() const;
    // One value read under the lock, for readers that need a field or two
    // of a consistent configuration and not the whole copy.
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lk(mu_);
        return f(static_cast<const appConfig&>(cfg_));
    }

    // Edits and saves the result, atomically replacing the file; the bytes
    // written are one consistent state. The edit stays in memory when the
    // write fails, as the application runs on with what it was told.
    Status change(const std::function<void(appConfig&)>& edit);
    // The same, saving only when `edit` says it changed something worth keeping.
    Status changeIf(const std::function<bool(appConfig&)>& edit);
    // Edits in memory only: start-up defaults, and what the next save writes anyway.
    void edit(const std::function<void(appConfig&)>& edit);
    // Writes the configuration as it stands now.
    Status save();

private:
    Status saveLocked();

    const std::string path_;
    mutable std::mutex mu_;  // guards cfg_ and orders the writes of its file
    appConfig cfg_;
};

}  // namespace korvane
