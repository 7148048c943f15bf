// What the faces show of trust, as plain facts of the configuration: on a
// home PC its own safety code and the clients it trusts, on a client the home
// PC it pinned. Each face words them its own way; both read these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/core/config.hpp"
#include "base/timefmt.hpp"

namespace korvane {

struct trustedClientFacts {
    std::string name;  // one printable line, whatever an older korvane stored
    std::string key;   // its identity key
    std::string fingerprint;
    std::string code;  // its safety code
    Time added;
    std::string platform;  // webPlatform for a web client, "" for a PC client
};

struct homeTrustFacts {
    std::vector<trustedClientFacts> clients;
    bool clientsVerified = false;  // only trusted clients' jobs run
    std::string problem;           // why the trust settings could not be read; "" when they were
    bool requireTrusted = false;
    size_t openInvites = 0;
    std::string homeCode;  // "" while the home PC has no identity key
};

struct clientTrustFacts {
    bool homePinned = false;
    std::string clientCode;       // this PC's own code; "" while it has no identity key
    std::string pinnedHomeCode;   // "" while no home PC is pinned
    bool homeIntroduced = false;  // the pinned home PC confirmed the introduction
    bool homeKeyChanged = false;  // the relay listed another key for the pinned home PC at the last ask
};

struct trustFacts {
    std::optional<homeTrustFacts> home;      // while this PC is a home PC
    std::optional<clientTrustFacts> client;  // while it is a client
};

trustFacts trustFactsOf(const appConfig& cfg, bool homeKeyChangedSeen);

}  // namespace korvane
