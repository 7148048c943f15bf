/*
 * Queues a job's progress text and messages and posts them, numbered in order, from a single
 * thread. add() and addMessage() fill pending_ under mu_ and wake run(), which swaps the queue out
 * and calls post() without the lock, so a slow relay does not block the callers. The answer to a
 * post carries the cancel, which post() hands to onCancel_; with nothing to send, run() posts an
 * empty chunk just to ask. finish() leaves the queue for a last round, while the destructor
 * empties it first.
 */
#include "app/home/progress_reporter.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// thread_ is declared last in the class and so is built last: run() uses the other members, mu_
// and cv_ included, from its first step.
progressReporter::progressReporter(std::shared_ptr<const Client> provider, std::string jobID, std::string recipientPub,
                                   cancelHandler onCancel, std::function<void(const std::string&)> log,
                                   chunkSealer seal)
    : provider_(std::move(provider)),
      jobID_(std::move(jobID)),
      recipientPub_(std::move(recipientPub)),
      onCancel_(std::move(onCancel)),
      log_(std::move(log)),
      seal_(std::move(seal)),
      thread_([this] { run(); }) {}

progressReporter::~progressReporter() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        // Only the queue is dropped. Chunks that run() holds over in unsent still get a try before
        // the join returns.
        pending_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void progressReporter::add(std::string_view text) {
    if (text.empty()) return;
    {
        std::lock_guard lk(mu_);
        if (chunksRefused_ || stopping_) return;
        // add("a"), add("b"), a message and add("c") leave three entries: "ab", the message, "c".
        if (pending_.empty() || pending_.back().message) pending_.emplace_back();
        std::string& last = pending_.back().text;
        last.append(text);
        // At 262145 bytes the newest 131072 are kept, less any UTF-8 continuation bytes (10xxxxxx)
        // at the front. Cutting to half leaves room, so the next add() need not cut again at once.
        if (last.size() > maxPending) {
            // Cut on a character boundary and say so; the newest lines matter most.
            std::string_view keep = std::string_view(last).substr(last.size() - maxPending / 2);
            while (!keep.empty() && (static_cast<unsigned char>(keep.front()) & 0xC0) == 0x80) keep.remove_prefix(1);
            // keep points into last, so the new text is built in full before it is assigned.
            last = "\u2026[earlier progress dropped]\n" + std::string(keep);
        }
    }
    cv_.notify_all();
}

void progressReporter::addMessage(messageSealer seal) {
    // An entry with an empty sealer counts as text, so it must not get into the queue as a
    // message.
    if (!seal) return;
    {
        std::lock_guard lk(mu_);
        if (chunksRefused_ || stopping_) return;
        pending_.push_back({{}, std::move(seal)});
    }
    cv_.notify_all();
}

// Must not be called from onCancel_: that runs on the reporter's thread, which cannot join itself.
void progressReporter::finish() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The value is settled once finish() has returned, as only the reporter's thread sets it.
bool progressReporter::cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
}

void progressReporter::run() {
    using clock = std::chrono::steady_clock;
    // The first line goes out at once; later ones wait out the gap.
    auto lastPost = clock::now() - minGap;
    auto holdsMessage = [this] {
        return std::ranges::any_of(pending_, [](const outgoing& o) { return static_cast<bool>(o.message); });
    };
    // Chunks the relay could not be reached for go again with their numbers,
    // so a repeat of one that did arrive is recognised.
    std::deque<std::pair<int64_t, outgoing>> unsent;
    for (;;) {
        bool lastRound;
        std::deque<outgoing> fresh;
        {
            std::unique_lock lk(mu_);
            cv_.wait_until(lk, lastPost + heartbeat, [&] { return stopping_ || !pending_.empty(); });
            // A message is not held back: its client is waiting for it.
            if (!stopping_ && !pending_.empty() && !holdsMessage() && clock::now() < lastPost + minGap)
                cv_.wait_until(lk, lastPost + minGap, [&] { return stopping_ || holdsMessage(); });
            // Read under the same lock as the swap. add() takes nothing once stopping_ is set, so
            // no text can slip in behind the last round's queue.
            lastRound = stopping_;
            fresh.swap(pending_);
        }
        std::deque<std::pair<int64_t, outgoing>> posts;
        posts.swap(unsent);
        // Held-over chunks go first and keep their numbers: with 4 and 5 unsent, two fresh entries
        // become 6 and 7.
        for (auto& item : fresh) posts.emplace_back(++seq_, std::move(item));
        // seq_ is raised before use, so 0 never belongs to a real chunk. A failed question is not
        // held over, since a later round asks anew.
        if (posts.empty() && !lastRound) posts.emplace_back(0, outgoing{});  // only asks
        lastPost = clock::now();
        while (!posts.empty()) {
            const postResult r = post(posts.front().first, posts.front().second);
            if (r == postResult::stop) return;
            if (r == postResult::retry && posts.front().first != 0) {
                // Keeps the failed chunk and all behind it in order for the next round, which
                // starts at the latest one heartbeat after this one began.
                unsent.swap(posts);
                break;
            }
            posts.pop_front();
        }
        if (lastRound) return;
    }
}

progressReporter::postResult progressReporter::post(int64_t seq, const outgoing& item) {
    Result<ProgressPostAnswer> answer = fail("not sent");
    const std::string& chunk = item.text;
    if (item.message) {
        auto sealed = item.message(seq);
        if (!sealed) {
            // Only this message is lost; its request ends unanswered.
            log_("job " + jobID_ + " message: " + sealed.error().message());
            return postResult::sent;
        }
        answer = provider_->PostProgress(jobID_, seq, *sealed, "", true);
    } else if (seal_ && !chunk.empty()) {
        auto sealed = seal_(seq, chunk);
        if (!sealed) {
            log_("job " + jobID_ + " progress: " + sealed.error().message());
            return postResult::stop;
        }
        answer = provider_->PostProgress(jobID_, seq, *sealed, "", true);
    } else {
        // An empty chunk comes here even when seal_ is set, as there is nothing to seal.
        answer = provider_->PostProgress(jobID_, seq, chunk, recipientPub_);
    }
    if (!answer) {
        const Error& e = answer.error();
        if (e.kind() != errorKind::httpStatus) return postResult::retry;
        // Has to come before the general 4xx test, which would end the thread. This way run() goes
        // on asking with empty chunks and still hears of a cancel.
        if (e.httpStatus() == 413) {
            std::lock_guard lk(mu_);
            if (!chunksRefused_)
                log_("job " + jobID_ + ": the relay keeps no more progress of it; the answer still goes through");
            chunksRefused_ = true;
            pending_.clear();
            return postResult::sent;
        }
        // 404 (a relay without progress, or the job is gone) and 409 (already
        // finished) will not change, nor will any other refusal.
        if (e.httpStatus() >= 400 && e.httpStatus() < 500) {
            if (e.httpStatus() != 404 && e.httpStatus() != 409) log_("job " + jobID_ + " progress: " + e.message());
            return postResult::stop;
        }
        // Other statuses, such as 503, may pass, so the chunk is tried again under its number.
        return postResult::retry;
    }
    // An unset refusedProof_ differs from every string, so even an empty proof reaches the handler
    // once. After "p1" was refused, "p1" is skipped and "p2" is asked about.
    if (answer->Cancel && refusedProof_ != answer->CancelProof) {
        bool first = false;
        {
            std::lock_guard lk(mu_);
            // The lock is let go before onCancel_ runs, so the handler may call cancelled()
            // without a deadlock.
            first = !cancelled_;
        }
        if (first) {
            if (!onCancel_ || onCancel_(answer->CancelProof)) {
                std::lock_guard lk(mu_);
                cancelled_ = true;
            } else {
                refusedProof_ = answer->CancelProof;
            }
        }
    }
    return postResult::sent;
}

}  // namespace korvane
