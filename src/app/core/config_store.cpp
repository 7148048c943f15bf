/*
 * Runs edits and saves under one non-recursive mutex, so a callback must not call back into the
 * store.
 */
#include "app/core/config_store.hpp"

#include "base/fspath.hpp"
#include "platform/atomic_file.hpp"

namespace korvane {

appConfig configStore::copy() const {
    std::lock_guard lk(mu_);
    return cfg_;
}

Status configStore::change(const std::function<void(appConfig&)>& edit) {
    std::lock_guard lk(mu_);
    edit(cfg_);
    return saveLocked();
}

Status configStore::changeIf(const std::function<bool(appConfig&)>& edit) {
    std::lock_guard lk(mu_);
    // A false result skips the save and reports success, yet whatever the callback changed stays
    // in memory.
    if (!edit(cfg_)) return {};
    return saveLocked();
}

void configStore::edit(const std::function<void(appConfig&)>& edit) {
    std::lock_guard lk(mu_);
    edit(cfg_);
}

Status configStore::save() {
    std::lock_guard lk(mu_);
    return saveLocked();
}

// The caller must hold mu_; if the folder cannot be made, nothing is written.
Status configStore::saveLocked() {
    auto folder = fromPath(toPath(path_).parent_path());
    if (auto made = platform::createFolderChain(folder); !made) return made;
    return platform::writeFileAtomic(path_, encodeConfig(cfg_));
}

}  // namespace korvane
