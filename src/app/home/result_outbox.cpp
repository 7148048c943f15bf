/*
 * Retries answers that could not be posted, from a single worker thread. keep() queues an entry
 * under the mutex and wakes the worker, which sleeps until the earliest due time, takes that entry
 * out of the queue and posts it unlocked. An entry that is delivered, refused for good or past its
 * deadline ends with a log line; otherwise it goes back into the queue with a longer pause.
 */
#include "app/home/result_outbox.hpp"

#include <algorithm>

namespace korvane {

bool worthRetrying(const Error& err) {
    switch (err.kind()) {
    case errorKind::transport:
    case errorKind::timedOut: return true;
    case errorKind::httpStatus: return err.httpStatus() >= 500 || err.httpStatus() == 429;
    default: return false;
    }
}

resultOutbox::resultOutbox(logFn log) : log_(std::move(log)) {}

// Joining waits for a post in progress to return; entries still queued are dropped.
resultOutbox::~resultOutbox() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void resultOutbox::keep(std::shared_ptr<const Client> provider, std::string jobID, SubmitResultRequest answer,
                        std::string recipientKey, Clock::time_point until, Error firstFailure) {
    {
        std::lock_guard lk(mu_);
        if (stopping_) return;
        // The 1 counts the post the caller already made, so success at the worker's first try is
        // logged as attempt 2.
        entries_.push_back({std::move(provider), std::move(jobID), std::move(answer), std::move(recipientKey), until,
                            Clock::now() + firstPause, firstPause, 1, std::move(firstFailure)});
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    wake_.notify_all();
}

// An entry being posted at this moment is out of the queue and not counted.
size_t resultOutbox::waiting() {
    std::lock_guard lk(mu_);
    return entries_.size();
}

void resultOutbox::work() {
    std::unique_lock lk(mu_);
    while (!stopping_) {
        if (entries_.empty()) {
            wake_.wait(lk, [&] { return stopping_ || !entries_.empty(); });
            continue;
        }
        auto due = std::min_element(entries_.begin(), entries_.end(),
                                    [](const entry& a, const entry& b) { return a.next < b.next; });
        // Any early wake-up goes round again, since a new entry may now be the earliest or a stop
        // may be due.
        if (Clock::now() < due->next) {
            wake_.wait_until(lk, due->next);
            continue;
        }
        entry e = std::move(*due);
        entries_.erase(due);
        lk.unlock();

        // Posted without the lock: a post can take the transport's whole time limit.
        std::string outcome;
        bool again = false;
        if (Clock::now() >= e.until) {
            outcome = "submit result " + e.jobID + ": gave up after " + std::to_string(e.attempts) +
                      " attempts, the relay no longer waits for this answer: " + e.last.message();
        } else if (auto sent = e.provider->SubmitResult(e.jobID, e.answer, e.recipientKey); sent) {
            outcome = "submit result " + e.jobID + ": delivered at attempt " + std::to_string(e.attempts + 1);
        } else if (!worthRetrying(sent.error())) {
            outcome = "submit result " + e.jobID + ": " + sent.error().message();
        } else {
            ++e.attempts;
            e.last = sent.error();
            // With the default settings the pauses run 1, 2, 4, 8, 16 and then 30 seconds.
            e.pause = std::min(e.pause * 2, maxPause);
            e.next = Clock::now() + e.pause;
            again = true;
        }
        if (!outcome.empty()) log_(outcome);

        lk.lock();
        if (again) entries_.push_back(std::move(e));
    }
}

}  // namespace korvane
