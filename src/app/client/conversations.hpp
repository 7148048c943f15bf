// The client's conversations with its home agent: each keeps the folder and
// agent of its first question and the agent session its follow-ups continue,
// and its turns. Kept in conversations.json beside the configuration, owner
// only and replaced atomically on every change, so a thread survives a
// restart of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "base/timefmt.hpp"
#include "protocol/records.hpp"
#include "base/usage.hpp"

namespace korvane {

struct conversationTurn {
    std::string jobID;
    std::string question;
    std::string answer;
    jobStatus status = jobStatus::unknown;  // the job's
    std::string error;
    Usage used;
    Time askedAt;
    Time answeredAt;  // zero until the job has ended
};

struct conversation {
    std::string id;
    std::string title;    // the first question, cut short
    std::string agent;    // "" for the home PC's default agent
    std::string folder;   // "" for the home PC's work folder
    std::string session;  // the agent session follow-ups continue; "" until an answer names one
    std::string mode;     // the permission mode asked for last (a modeName); "" in a file of an older korvane
    Time createdAt;
    Time updatedAt;
    std::vector<conversationTurn> turns;  // oldest first
};

// A conversation in the list: without its turns, with where the latest stands.
struct conversationSummary {
    conversation head;  // turns left empty
    size_t turnCount = 0;
    std::string lastJobID;
    jobStatus lastStatus = jobStatus::unknown;
};

// What a follow-up to a conversation is asked with.
struct followUp {
    std::string agent;
    std::string folder;
    std::string session;
    std::string mode;
};

class conversationBook {
public:
    // The bound on what is kept: the newest conversations (by their last
    // turn), the latest turns of each, and the texts of all of them together.
    static constexpr size_t maxConversations = 100;
    static constexpr size_t maxTurns = 200;
    static constexpr size_t maxTextBytes = 32u << 20;
    static constexpr size_t titleRunes = 60;

    // An empty path keeps the conversations in memory only. `report` hears,
    // without any lock held, when saving starts failing and when it works
    // again, for the log.
    explicit conversationBook(std::string path = {}, std::function<void(const std::string&)> report = {});

    // Reads the file. A file that cannot be read as conversations (damaged,
    // or another program's) is renamed aside and the list starts empty; the
    // returned text says so, for the log. A missing file is an empty list.
    std::optional<std::string> load();

    // Every conversation, newest first.
    std::vector<conversationSummary> list() const;
    std::optional<conversation> find(const std::string& id) const;
    // The id of the conversation job `jobID` was asked in; "" when none.
    std::string conversationOf(const std::string& jobID) const;

    // Starts a conversation with its first question, asked as job `job` in
    // permission mode `mode`.
    conversation start(const std::string& question, const std::string& agent, const std::string& folder, const Job& job,
                       const std::string& mode = {});
    // What the next question of `id` is asked with. Fails while its last
    // question has not been answered (the agent's session is busy with it)
    // and while another follow-up of it is being sent; on success the caller
    // ends the claim with addTurn or unclaim.
    Result<followUp> claimFollowUp(const std::string& id);
    void unclaim(const std::string& id);
    // Adds a follow-up's turn to `id`, asked in `mode` (kept for the next
    // ones; "" leaves the conversation's), and ends its claim; false when the
    // conversation was deleted meanwhile.
    bool addTurn(const std::string& id, const std::string& question, const Job& job, const std::string& mode = {});
    // Takes a job's state into its turn (status, answer, counts) and the
    // answer's session into the conversation. False when no turn asked it.
    bool update(const Job& job);
    // False when there is no such conversation.
    bool remove(const std::string& id);

    // Every change above saves the file by itself. The last failure to save,
    // or nothing once the file is up to date.
    std::optional<Error> lastSaveError() const;

private:
    void changed();
    void trimLocked();

    const std::string path_;
    const std::function<void(const std::string&)> report_;
    mutable std::mutex mu_;           // guards the fields below; never held with other locks nor across I/O
    std::vector<conversation> list_;  // newest first
    std::set<std::string> claimed_;   // conversations with a follow-up being sent
    uint64_t version_ = 0;            // counts changes
    std::optional<Error> saveError_;
    std::mutex saveMu_;          // orders the writes of the file; held across them
    uint64_t savedVersion_ = 0;  // saveMu_
};

// The JSON of the local API: a conversation with its turns, and one in the list.
Json toJson(const conversation& c);
Json toJson(const conversationSummary& s);

}  // namespace korvane
