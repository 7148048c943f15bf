#include "app/core/config_file.hpp"

#include <filesystem>

#include "base/fspath.hpp"
#include "base/timefmt.hpp"
#include "platform/atomic_file.hpp"
#include "platform/owner_check.hpp"
#include "platform/read_file.hpp"

namespace korvane {

Result<startConfig> openConfigFile(const std::string& path) {
    if (auto mine = platform::checkOwnedByUser(path); !mine)
        return failWrap("refusing the configuration: %w; korvane loads only a configuration of this user's own",
                        mine.error());
    startConfig out;
    auto folder = fromPath(toPath(path).parent_path());
    if (auto made = platform::createFolderChain(folder); !made)
        return failWrap("cannot make the configuration's folder: %w", made.error());
    auto lock = platform::lockInstance(path + ".lock");
    if (!lock)
        return fail("another korvane runs with the configuration " + path + " (its lock: " + lock.error().message() +
                    "); this one does not start");
    out.lock = std::move(*lock);

    auto text = platform::readWholeFile(path);
    if (!text) return failWrap("cannot read the configuration: %w", text.error());
    if (!*text) return out;
    const configRead read = decodeConfig(**text, out.cfg);
    if (read) return out;

    // Renamed, never overwritten: the identities and keys in it can still be
    // recovered by hand.
    const std::string aside = path + ".broken-" + std::to_string(Time::now().unixSeconds());
    std::error_code ec;
    std::filesystem::rename(toPath(path), toPath(aside), ec);
    if (ec)
        return fail("the configuration " + path + " could not be read whole (" + read.problem + ") nor set aside (" +
                    ec.message() + "): korvane does not start, so that nothing is saved over it");
    out.notes.push_back("the configuration " + path + " could not be read whole (" + read.problem + "); set aside as " +
                        aside + ", korvane goes on with what it could read of it");
    if (read.trustUnread) {
        // Fail closed: the trusted clients it named may be missing, and with
        // them the only thing that kept an outsider's unsigned job from running.
        out.cfg.Trust.RequireTrusted = true;
        out.cfg.Trust.Unread = "the trust settings could not be read from the configuration (set aside as " + aside +
                               "): only jobs of trusted clients run until you turn off requiring them or invite the "
                               "clients again";
        out.notes.push_back(out.cfg.Trust.Unread);
    }
    // At once, so that refusing unsigned jobs outlives a restart.
    if (auto w = platform::writeFileAtomic(path, encodeConfig(out.cfg)); !w)
        out.notes.push_back("cannot write what could be read of the configuration: " + w.error().message());
    return out;
}

}  // namespace korvane
