/*
 * Walks the relay's list once, passing over devices that are not agents, and returns a pointer
 * into the caller's vector, valid only while that vector is unchanged.
 */
#include "app/client/home_device.hpp"

namespace korvane {

const DeviceInfo* findHome(const std::vector<DeviceInfo>& devices, const homePin& pin) {
    const DeviceInfo* found = nullptr;
    for (const auto& d : devices) {
        if (d.Role != "agent") continue;
        if (!pin.pinned()) return &d;
        if (!pin.deviceID.empty()) {
            if (d.DeviceID == pin.deviceID) return &d;
        } else if (d.PublicKey == pin.sealKey) {
            found = &d;  // the last one listed is the oldest
        }
    }
    return found;
}

}  // namespace korvane
