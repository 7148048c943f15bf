// Every text and enabled state the desktop windows show, computed from plain
// copies of the application state. The Win32 code only applies these, so the
// whole of what the user reads is testable on any platform.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "app/detect.hpp"
#include "app/stats.hpp"
#include "protocol/client.hpp"
#include "protocol/records.hpp"

namespace korvane {

class state;

// What one refresh reads: the config and run flag copied under state's lock,
// then one statistics snapshot (the two locks are never held together).
struct viewInput {
    appConfig cfg;
    bool running = false;
    bool enrolling = false;  // an enrolment runs or waits for its turn
    std::vector<std::string> logs;  // oldest first; only when asked for
    stats counters;
    std::vector<RequestRecord> records;  // newest first
};
viewInput readView(state& st, bool withLogs);

struct compactTexts {
    std::string status;      // 3001
    std::string meshAgents;  // 3002
    std::string counters;    // 3003
    std::string last;        // 3004
    std::string connect;     // 3005
    bool connectEnabled = false;
};
compactTexts compactView(const viewInput& in, const AgentDetection& det);

struct detailsTexts {
    std::string status;      // 1001
    std::string agents;      // 1002
    std::string identities;  // 1017
    std::string provider;    // 1011
    std::string requests;    // 1015
    std::string tokens;      // 1016
    bool startEnabled = false;
    bool stopEnabled = false;
    bool askEnabled = false;
    bool enrolEnabled = true;
    std::string histSig;
    std::string logText;  // lines joined with CR LF, oldest first
};
detailsTexts detailsView(const viewInput& in, const AgentDetection& det);

// The first 8 bytes of an id, or the whole id when shorter.
std::string shortID(std::string_view id);
// "✓ <version>" for a found tool, "not found" otherwise.
std::string foundText(const Detection& d);
// An identity for the identities line, its token masked.
std::string tokenText(const std::shared_ptr<const Client>& c);

// The list's signature: it changes when a request starts, ends or the list empties.
std::string historySignature(const stats& counters, const std::vector<RequestRecord>& records);

// One record as indented JSON with CR LF line breaks, for the details field.
std::string recordDetailsText(const RequestRecord& r);

// Edit controls break lines only at CR LF; answers arrive with bare line feeds.
std::string withCRLF(std::string_view text);

struct menuItem {
    unsigned id;
    unsigned flags;  // MF_STRING 0 or MF_CHECKED 0x8
    std::string text;
};
inline constexpr unsigned cmdOpen = 2001, cmdToggle = 2002, cmdExit = 2003;
std::vector<menuItem> trayMenuItems(const stats& counters, bool running, bool hasProvider);

// What the connect button and the tray's second item do in a given state.
enum class toggleAction { stop, start, enrolFirst };
toggleAction toggleActionFor(bool running, bool hasProvider);
inline constexpr const char* enrolFirstHint = "connect: enrol as provider first (Details > Enrol this PC)";

// The role list's index as the enrolment role.
std::string enrollRoleFor(long index);
// The ask form's agent item as the backend name; "home default" leaves it to the home PC.
std::string askBackendName(std::string_view item);
// The answer field's text for a job that has ended, or nothing while it runs.
std::optional<std::string> finishedJobText(const Job& job);

}  // namespace korvane
