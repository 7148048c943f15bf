/*
 * Sends a job's progress text to the relay from its own thread and learns from the replies whether
 * the job is cancelled. add() gathers text under the mutex; run() takes all of it as one numbered
 * chunk, or posts an empty one when the heartbeat passes without text. post() sorts each reply
 * into sent, retry or stop. finish() lets the thread take the remaining text along in a last
 * round, while the destructor discards it first; both join the thread.
 */
#include "app/progress_reporter.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// The thread may run before the constructor returns, so the members run() uses must be declared
// ahead of thread_.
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
        pending_.append(text);
        // Cutting to half the limit, not just to the limit, leaves room for new text, so the next
        // small addition does not cut again.
        if (pending_.size() > maxPending) {
            // Cut on a character boundary and say so; the newest lines matter most.
            std::string_view keep = std::string_view(pending_).substr(pending_.size() - maxPending / 2);
            while (!keep.empty() && (static_cast<unsigned char>(keep.front()) & 0xC0) == 0x80) keep.remove_prefix(1);
            pending_ = "\u2026[earlier progress dropped]\n" + std::string(keep);
        }
    }
    cv_.notify_all();
}

void progressReporter::finish() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool progressReporter::cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
}

void progressReporter::run() {
    using clock = std::chrono::steady_clock;
    // The first line goes out at once; later ones wait out the gap.
    auto lastPost = clock::now() - minGap;
    // A chunk the relay could not be reached for goes again with its number,
    // so a repeat of one that did arrive is recognised.
    std::optional<std::pair<int64_t, std::string>> unsent;
    for (;;) {
        bool lastRound;
        std::string fresh;
        {
            std::unique_lock lk(mu_);
            cv_.wait_until(lk, lastPost + heartbeat, [&] { return stopping_ || !pending_.empty(); });
            // With text waiting, this holds the round until minGap has passed since the last one,
            // so lines arriving meanwhile join the same chunk. Only a stop cuts it short.
            if (!stopping_ && !pending_.empty() && clock::now() < lastPost + minGap)
                cv_.wait_until(lk, lastPost + minGap, [&] { return stopping_; });
            // Read under the lock that also takes the text: add() accepts nothing once stopping_
            // is set, so no text can arrive after the last round has taken its share.
            lastRound = stopping_;
            fresh.swap(pending_);
        }
        std::vector<std::pair<int64_t, std::string>> posts;
        if (unsent) posts.push_back(std::move(*unsent));
        unsent.reset();
        // The number is given once, here, and stays with the chunk through its retries. Real
        // chunks count up; 0 goes with the empty post.
        if (!fresh.empty()) posts.emplace_back(++seq_, std::move(fresh));
        if (posts.empty() && !lastRound) posts.emplace_back(0, std::string());  // only asks
        lastPost = clock::now();
        for (auto& [seq, chunk] : posts) {
            const postResult r = post(seq, chunk);
            if (r == postResult::stop) return;
            // A failed post without text is not kept, as the next round asks anew.
            if (r == postResult::retry && !chunk.empty()) {
                unsent.emplace(seq, std::move(chunk));
                break;
            }
        }
        if (lastRound) return;
    }
}

progressReporter::postResult progressReporter::post(int64_t seq, const std::string& chunk) {
    Result<ProgressPostAnswer> answer = fail("not sent");
    if (seal_ && !chunk.empty()) {
        // A chunk that cannot be sealed ends the reporting; it is never sent unsealed instead.
        auto sealed = seal_(seq, chunk);
        if (!sealed) {
            log_("job " + jobID_ + " progress: " + sealed.error().message());
            return postResult::stop;
        }
        answer = provider_->PostProgress(jobID_, seq, *sealed, "", true);
    } else {
        answer = provider_->PostProgress(jobID_, seq, chunk, recipientPub_);
    }
    if (!answer) {
        const Error& e = answer.error();
        if (e.kind() != errorKind::httpStatus) return postResult::retry;
        // Counted as sent and not as stop, so the thread goes on with empty posts and can still
        // hear of a cancellation.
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
        return postResult::retry;
    }
    // A proof the handler refused is not offered to it again with each reply; a different proof
    // is.
    if (answer->Cancel && refusedProof_ != answer->CancelProof) {
        bool first = false;
        {
            std::lock_guard lk(mu_);
            first = !cancelled_;
        }
        // The handler runs on this thread without mu_ held, so it may call cancelled(), but not
        // finish(), which would make the thread join itself. Once it has accepted, it is not
        // called again.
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
