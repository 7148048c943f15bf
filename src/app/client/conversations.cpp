/*
 * Keeps conversations in memory, the one asked last in front, and mirrors them to one JSON file. A
 * change edits list_ and raises version_ under mu_, lets the lock go and then calls changed(),
 * which writes the whole list. A follow-up first claims its conversation, then either addTurn() or
 * unclaim() gives the claim back, and update() carries the job's status and answer into the turn.
 * trimLocked() bounds what is held after a load and after changes that add text. Where both locks
 * are needed, saveMu_ is taken before mu_.
 */
#include "app/client/conversations.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/fspath.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/json_table.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr auto omit = whenEmpty::omit;

// What marks the file as ours, and the layout it has.
constexpr const char* kFormat = "korvane conversations";
// load() sets aside a file with another number, so raising it makes existing files unreadable
// unless load() learns to take them.
constexpr int64_t kVersion = 1;

constexpr jsonField<Usage> turnUsageFields[] = {
    field<&Usage::InputTokens>("input_tokens"),
    field<&Usage::OutputTokens>("output_tokens"),
    field<&Usage::TokensEstimated>("tokens_estimated"),
    field<&Usage::CostUSD>("cost_usd"),
};

constexpr jsonField<conversationTurn> turnFields[] = {
    field<&conversationTurn::jobID>("job_id"),      field<&conversationTurn::question>("question"),
    field<&conversationTurn::answer>("answer"),     enumField<&conversationTurn::status, jobStatusNames>("status"),
    field<&conversationTurn::error>("error", omit), part<&conversationTurn::used, turnUsageFields>(),
    field<&conversationTurn::askedAt>("asked_at"),  field<&conversationTurn::answeredAt>("answered_at", omit),
};

// Used for reading the file, for writing it and for both toJson forms, so a key renamed here
// changes all of them.
constexpr jsonField<conversation> conversationFields[] = {
    field<&conversation::id>("id"),
    field<&conversation::title>("title"),
    field<&conversation::agent>("agent"),
    field<&conversation::folder>("folder"),
    field<&conversation::session>("session"),
    // Left out when empty: a file an older korvane wrote has none.
    field<&conversation::mode>("mode", omit),
    field<&conversation::createdAt>("created_at"),
    field<&conversation::updatedAt>("updated_at"),
    list<&conversation::turns, turnFields>("turns"),
};

// The defaults match neither kFormat nor kVersion, so JSON that gives neither value is not taken
// for a conversations file.
struct conversationFile {
    std::string format;
    int64_t version = 0;
    std::vector<conversation> conversations;
};

constexpr jsonField<conversationFile> fileFields[] = {
    field<&conversationFile::format>("format"),
    field<&conversationFile::version>("version"),
    list<&conversationFile::conversations, conversationFields>("conversations"),
};

// The first line that holds anything, cut short.
std::string titleOf(const std::string& question) {
    // Blank lines are passed over: "\n  Fix the build\nsoon" gives "Fix the build".
    std::string_view rest = question;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = trimSpace(rest.substr(0, end));
        if (!line.empty()) return shortened(line, conversationBook::titleRunes);
        // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return "(empty question)";
}

conversationTurn turnOf(const std::string& question, const Job& job) {
    conversationTurn t;
    t.jobID = job.ID;
    t.question = question;
    t.status = job.Status == jobStatus::unknown ? jobStatus::queued : job.Status;
    // This time also becomes the conversation's updatedAt, by which load() sorts, so a job without
    // a creation time gets the present one.
    t.askedAt = job.CreatedAt.isZero() ? Time::now().utc() : job.CreatedAt;
    return t;
}

std::string newConversationID(const Job& job) {
    // Eight random bytes make an id of 16 hex digits.
    if (auto r = randomBytes(8)) return hexEncode(*r);
    return "job-" + job.ID;  // unique as well, should the system's randomness fail
}

// The measure trimLocked() holds against maxTextBytes. Ids, agent and mode are not counted, so the
// limit is on the texts and not on the size of the file.
size_t textBytes(const conversation& c) {
    size_t n = c.title.size() + c.folder.size() + c.session.size();
    for (const auto& t : c.turns) n += t.question.size() + t.answer.size() + t.error.size();
    return n;
}

}  // namespace

conversationBook::conversationBook(std::string path, std::function<void(const std::string&)> report)
    : path_(std::move(path)), report_(std::move(report)) {}

// Returns nullopt when the list was loaded or there was nothing to load, otherwise a message for
// the user; the book can be used either way.
std::optional<std::string> conversationBook::load() {
    // An empty path keeps the book in memory only; changed() tests for it too.
    if (path_.empty()) return std::nullopt;
    auto text = platform::readWholeFile(path_);
    std::string problem;
    conversationFile file;
    if (!text) {
        problem = text.error().message();
    } else if (!*text) {
        return std::nullopt;
    } else if (auto parsed = parseJSONStrict(**text); !parsed) {
        problem = "not JSON";
    } else if (auto read = readRecord(*parsed, fileFields, file, "conversations"); !read) {
        problem = read.error().message();
    } else if (file.format != kFormat || file.version != kVersion) {
        problem = "not a conversations file of this version of korvane";
    }
    if (problem.empty()) {
        std::lock_guard lk(mu_);
        list_ = std::move(file.conversations);
        // Restores the order the other methods rely on, latest updatedAt first; equal times keep
        // their order in the file. It has to come before the trim, which drops conversations from
        // the back.
        std::stable_sort(list_.begin(), list_.end(), [](const conversation& a, const conversation& b) {
            return b.updatedAt.unixNanos() < a.updatedAt.unixNanos();
        });
        trimLocked();
        return std::nullopt;
    }
    // Renamed, never overwritten: what the file held may still be recovered by hand.
    std::string aside = path_ + ".broken-" + std::to_string(Time::now().unixNanos() / 1000000000);
    // With an error code the rename reports failure here instead of throwing, and the message can
    // name both troubles.
    std::error_code ec;
    std::filesystem::rename(toPath(path_), toPath(aside), ec);
    if (ec) {
        return "conversations file " + path_ + " could not be read (" + problem + ") nor set aside (" + ec.message() +
               "); starting with no conversations";
    }
    return "conversations file " + path_ + " could not be read (" + problem + "); set aside as " + aside +
           ", starting with no conversations";
}

// Copies the heads field by field and leaves the turns behind, so a listing does not copy every
// question and answer while mu_ is held.
std::vector<conversationSummary> conversationBook::list() const {
    std::lock_guard lk(mu_);
    std::vector<conversationSummary> out;
    out.reserve(list_.size());
    for (const auto& c : list_) {
        conversationSummary s;
        s.head.id = c.id;
        s.head.title = c.title;
        s.head.agent = c.agent;
        s.head.folder = c.folder;
        s.head.session = c.session;
        s.head.mode = c.mode;
        s.head.createdAt = c.createdAt;
        s.head.updatedAt = c.updatedAt;
        s.turnCount = c.turns.size();
        if (!c.turns.empty()) {
            s.lastJobID = c.turns.back().jobID;
            s.lastStatus = c.turns.back().status;
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Hands out a copy, since a pointer into list_ could dangle once the lock is released.
std::optional<conversation> conversationBook::find(const std::string& id) const {
    std::lock_guard lk(mu_);
    for (const auto& c : list_) {
        if (c.id == id) return c;
    }
    return std::nullopt;
}

// An empty string means that no conversation has a turn for this job.
std::string conversationBook::conversationOf(const std::string& jobID) const {
    std::lock_guard lk(mu_);
    for (const auto& c : list_)
        for (auto t = c.turns.rbegin(); t != c.turns.rend(); ++t)
            if (t->jobID == jobID) return c.id;
    return {};
}

conversation conversationBook::start(const std::string& question, const std::string& agent, const std::string& folder,
                                     const Job& job, const std::string& mode) {
    conversation c;
    c.id = newConversationID(job);
    c.title = titleOf(question);
    c.agent = agent;
    c.folder = folder;
    c.mode = mode;
    c.turns.push_back(turnOf(question, job));
    // Both times start as the first question's, so a new conversation belongs at the front where
    // it is inserted below.
    c.createdAt = c.updatedAt = c.turns.back().askedAt;
    {
        std::lock_guard lk(mu_);
        list_.insert(list_.begin(), c);
        trimLocked();
        ++version_;
    }
    changed();
    return c;
}

// Checks and reserves in one locked step, so of two callers following up at once one gets the
// claim and the other a conflict. The winner must end with addTurn() or unclaim(); until then
// further follow-ups to this conversation are refused.
Result<followUp> conversationBook::claimFollowUp(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const conversation& c) { return c.id == id; });
    if (it == list_.end()) return fail(Error("conversation not found", errorKind::notFound));
    // Two ways to be busy: a follow-up is claimed but has no turn yet, or the last turn's job has
    // not ended. A conversation without turns passes the second test.
    if (claimed_.count(id) || (!it->turns.empty() && !hasEnded(it->turns.back().status)))
        return fail(Error("the conversation's last question is still being answered; wait for it or cancel it",
                          errorKind::conflict));
    claimed_.insert(id);
    return followUp{it->agent, it->folder, it->session, it->mode};
}

void conversationBook::unclaim(const std::string& id) {
    std::lock_guard lk(mu_);
    claimed_.erase(id);
}

bool conversationBook::addTurn(const std::string& id, const std::string& question, const Job& job,
                               const std::string& mode) {
    {
        std::lock_guard lk(mu_);
        // Released before the lookup, so the claim goes even when the conversation was removed in
        // the meantime.
        claimed_.erase(id);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const conversation& c) { return c.id == id; });
        if (it == list_.end()) return false;
        it->turns.push_back(turnOf(question, job));
        it->updatedAt = it->turns.back().askedAt;
        // An empty mode means no new choice, and the conversation keeps the one it had.
        if (!mode.empty()) it->mode = mode;
        // With A, B, C and `it` at C the list becomes C, A, B. Afterwards `it` points at another
        // conversation, so the edits through it have to come first.
        std::rotate(list_.begin(), it, it + 1);  // the newest conversation comes first
        trimLocked();
        ++version_;
    }
    changed();
    return true;
}

// Returns whether a turn for the job exists, not whether it changed. Neither updatedAt nor the
// place in the list moves, so the order follows questions and not answers.
bool conversationBook::update(const Job& job) {
    {
        std::lock_guard lk(mu_);
        conversationTurn* turn = nullptr;
        conversation* owner = nullptr;
        for (auto& c : list_) {
            // The turn being answered is nearly always a conversation's last.
            for (auto t = c.turns.rbegin(); t != c.turns.rend() && !turn; ++t) {
                if (t->jobID == job.ID) {
                    turn = &*t;
                    owner = &c;
                }
            }
            if (turn) break;
        }
        if (!turn) return false;
        // An ended turn keeps its answer: a later read (of a job the relay
        // has since deleted, say) must not blank it.
        if (hasEnded(turn->status) || turn->status == job.Status) return true;
        // A step between unfinished states changes the status alone; answer, error, usage and time
        // are copied once, when the job has ended.
        turn->status = job.Status;
        if (hasEnded(job.Status)) {
            turn->answer = job.Output;
            // A failed turn gets an error text even when the job brings none; other endings store
            // an empty one.
            turn->error = job.Status == jobStatus::failed ? firstNonEmpty({job.Error, "job failed"}) : "";
            turn->used = job.Used;
            turn->answeredAt = job.FinishedAt.isZero() ? Time::now().utc() : job.FinishedAt;
            // An answer without a session (a home PC or relay that keeps none,
            // or agy) leaves the conversation's session as it was.
            if (!job.AnswerSession.empty()) owner->session = job.AnswerSession;
            // An answer can push the texts over the limit. Trimming may erase or move
            // conversations and turns, so `turn` and `owner` must not be used after this call.
            trimLocked();
        }
        ++version_;
    }
    changed();
    return true;
}

// Once the conversation is gone, an update() for one of its jobs finds no turn and returns false.
bool conversationBook::remove(const std::string& id) {
    {
        std::lock_guard lk(mu_);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const conversation& c) { return c.id == id; });
        if (it == list_.end()) return false;
        list_.erase(it);
        ++version_;
    }
    changed();
    return true;
}

std::optional<Error> conversationBook::lastSaveError() const {
    std::lock_guard lk(mu_);
    return saveError_;
}

// The caller holds mu_ and has the list sorted newest first. The limits on counts are applied
// before the text is measured, so the total covers only what is left.
void conversationBook::trimLocked() {
    if (list_.empty()) return;  // a file of no conversations, or all deleted
    if (list_.size() > maxConversations) list_.resize(maxConversations);
    size_t total = 0;
    for (auto& c : list_) {
        // Drops from the front, where the oldest turns are.
        if (c.turns.size() > maxTurns) c.turns.erase(c.turns.begin(), c.turns.end() - maxTurns);
        total += textBytes(c);
    }
    // The oldest conversations go first; the newest keeps at least its latest turn.
    while (total > maxTextBytes && list_.size() > 1) {
        // Measured before the pop, while the text still exists. With a limit of 100 and sizes 60,
        // 30 and 40, the total of 130 falls to 90 and the loop stops.
        total -= textBytes(list_.back());
        list_.pop_back();
    }
    // Still over the limit here means that one conversation is left, so its oldest turns go next.
    // Its last turn stays even when that alone is too long.
    auto& newest = list_.front();
    while (total > maxTextBytes && newest.turns.size() > 1) {
        size_t before = textBytes(newest);
        newest.turns.erase(newest.turns.begin());
        total -= before - textBytes(newest);
    }
}

// Call it after mu_ is released, because it takes that lock itself. The file is written outside
// mu_, so readers of the list do not wait for the disk.
void conversationBook::changed() {
    if (path_.empty()) return;
    std::string news;  // what the log should hear, said once no lock is held
    {
        // Writes happen in the order of the changes they carry: each takes
        // the newest text under saveMu_, so no older text can land after it.
        std::lock_guard save(saveMu_);
        std::string text;
        uint64_t version;
        {
            std::lock_guard lk(mu_);
            // Another thread's save may have carried this change already: if changes 5 and 6 are
            // both made before the first save, that save writes both and the second call returns
            // here.
            if (version_ == savedVersion_) return;
            // Read under the same lock as the list, so the number matches the text even if more
            // changes arrive during the write.
            version = version_;
            Json all = Json::array();
            for (const auto& c : list_) all.push_back(writeFields(conversationFields, c));
            text = jsonCompact(Json{{"format", kFormat}, {"version", kVersion}, {"conversations", std::move(all)}});
        }
        // A bare file name has no parent folder, and then there is none to create.
        auto folder = fromPath(toPath(path_).parent_path());
        Status written = folder.empty() ? Status() : platform::createFolderChain(folder);
        if (written) written = platform::writeFileAtomic(path_, text);
        savedVersion_ = version;
        std::lock_guard lk(mu_);
        // Only a change of state is news: a disk that stays full is said once.
        if (!written && !saveError_) news = "conversations not saved to " + path_ + ": " + written.error().message();
        if (written && saveError_) news = "conversations saved to " + path_ + " again";
        saveError_ = written ? std::nullopt : std::optional<Error>(written.error());
    }
    // Called with both locks released, so a report function that reads the book does not block on
    // them.
    if (!news.empty() && report_) report_(news);
}

Json toJson(const conversation& c) { return writeFields(conversationFields, c); }

Json toJson(const conversationSummary& s) {
    // The summary's head has no turns filled in, so the list written for it would look like an
    // empty conversation; it is replaced by the count and the last job.
    Json j = writeFields(conversationFields, s.head);
    j.erase("turns");
    j["turn_count"] = int64_t(s.turnCount);
    j["last_job_id"] = s.lastJobID;
    j["last_status"] = std::string(jobStatusText(s.lastStatus));
    return j;
}

}  // namespace korvane
