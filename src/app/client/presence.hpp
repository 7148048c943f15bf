// Whether the home PC is there: read from the relay's device list (the
// mesh's agent and when it last polled), asked again at most every 10 s, and
// said the same way by every face.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/json_fwd.hpp"
#include "base/timefmt.hpp"
#include "app/client/home_device.hpp"
#include "protocol/client.hpp"

namespace korvane {

enum class homeState {
    unknown,     // not asked yet, or the relay could not be asked
    online,      // polled within the last 30 s (a held poll counts)
    offline,     // polled before, not lately
    notRunning,  // enrolled on the relay, never polled
    none,        // the mesh has no home PC
    gone,        // the pinned home PC is no longer a device of the mesh
};

struct homePresence {
    homeState state = homeState::unknown;
    Time since;         // offline: its last poll (its last contact on a relay that does not report polls)
    std::string error;  // unknown: why the relay could not be asked
};

// How long after its last poll a home PC still counts as online: a poll is
// held 20 s, and the relay marks both its start and its end.
inline constexpr std::chrono::seconds onlineWindow{30};

// The presence the device list shows at `now` of the home PC (findHome of
// `pin`). `reportsPolls`: the relay speaks "presence" (its device records
// carry last_poll).
homePresence presenceFrom(const std::vector<DeviceInfo>& devices, bool reportsPolls, const Time& now,
                          const homePin& pin = {});

// "home PC online", "home PC offline since 14:03", "home PC not running the
// provider"; "" while nothing is known. `now` decides whether the day is said.
std::string presenceText(const homePresence& p, const Time& now);

// Said of a job still queued: it waits for the home PC when that is away.
std::string queuedWhileAwayText(const homePresence& p);

// The status document's "home" object: state, text, since (when known) and
// queued (queuedWhileAwayText, while the home PC is away).
Json presenceJson(const homePresence& p, const Time& now);

// The latest presence of one client identity's home PC. current() never
// waits for the relay: it answers what is known and asks again in the
// background when the last ask is older than `refreshEvery`. Its lock guards
// its own fields only and is never held across the request.
class presenceWatch {
public:
    presenceWatch() = default;
    ~presenceWatch();
    presenceWatch(const presenceWatch&) = delete;
    presenceWatch& operator=(const presenceWatch&) = delete;

    homePresence current(const std::shared_ptr<const Client>& consumer, const homePin& pin = {});

    std::chrono::milliseconds refreshEvery{10000};
    // Called on the background thread when an answer changes the presence.
    // Set before the first current().
    std::function<void()> onChange;

private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::thread worker_;                    // started by the first ask
    Context stop_ = Context::background();  // ends a request in flight
    bool stopping_ = false;
    std::shared_ptr<const Client> identity_;  // whose presence is known
    std::shared_ptr<const Client> wanted_;    // whose presence to ask next
    homePin pin_;                             // the identity's home PC
    homePresence known_;
    std::chrono::steady_clock::time_point askedAt_{};
    bool asking_ = false;
    // Whether the identity's relay reports polls; asked once per identity.
    std::shared_ptr<const Client> featuresOf_;
    bool reportsPolls_ = false;
};

}  // namespace korvane
