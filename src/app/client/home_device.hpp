// Which device of the relay's list is this client's home PC. A client that
// pinned its home PC with an invite goes by that device and never by "the
// newest agent", which anyone holding the agent's seat would be.
#pragma once

#include <string>
#include <vector>

#include "protocol/records.hpp"

namespace korvane {

// What a client pinned of its home PC; both empty for a client without an invite.
struct homePin {
    std::string deviceID;  // from the invite; "" for an invite made before it carried one
    std::string sealKey;   // the pinned sealing key

    bool pinned() const { return !sealKey.empty(); }
    bool operator==(const homePin&) const = default;
};

// The home PC in `devices` (the relay's order: agents first, newest first),
// or nothing. Without a pin, the first agent. With one, the agent of the
// pinned id; for an invite without an id, the oldest agent that lists the
// pinned key (a device that joined later cannot be older than the one the
// invite was made on).
const DeviceInfo* findHome(const std::vector<DeviceInfo>& devices, const homePin& pin);

}  // namespace korvane
