/*
 * Runs enrolment and questions on the calling thread, which blocks until they are done. A question
 * is submitted, reported through `submitted`, then read in a loop that ends with exactly one final
 * `deliver`, be it answer or error.
 */
#include "desktop/background_tasks.hpp"

#include <thread>

#include "desktop/view_text.hpp"

namespace korvane {

void enrollFromForm(const std::shared_ptr<state>& st, const enrollRequest& req) {
    auto res = st->enroll(req);
    if (!res) st->logf("enrol: " + res.error().message());
    st->notifyChange();
}

void askUntilAnswered(const std::shared_ptr<state>& st, const std::string& prompt, const std::string& folder,
                      const std::string& backend, const std::string& conversation,
                      const std::function<void(std::string text, bool final)>& deliver,
                      const std::function<void(const askedJob&)>& submitted, std::chrono::milliseconds every,
                      const std::string& mode) {
    auto job = st->submitAsk(prompt, folder, backend, conversation, mode);
    if (!job) {
        deliver("Error: " + job.error().message(), true);
        return;
    }
    if (submitted) submitted(*job);
    followJob(st, job->job.ID, deliver, every);
}

void followJob(const std::shared_ptr<state>& st, const std::string& id,
               const std::function<void(std::string text, bool final)>& deliver, std::chrono::milliseconds every) {
    int64_t seq = 0;
    for (;;) {
        const auto began = std::chrono::steady_clock::now();
        auto watched = st->watchJob(id, seq);
        if (!watched) {
            deliver("Error: " + watched.error().message(), true);
            return;
        }
        // Tested before progress, so a job that ended along with new progress delivers only its
        // final text.
        if (auto text = finishedJobText(watched->job)) {
            deliver(std::move(*text), true);
            return;
        }
        // News is followed by the next read at once, with the new `seq` as its starting point.
        const bool moved = watched->progressSeq > seq;
        if (moved) {
            seq = watched->progressSeq;
            if (auto text = askBoxText(watched->job, watched->progress)) deliver(std::move(*text), false);
        } else {
            // Counted from the start of the read: with 1500 ms, a read that took 200 waits 1300
            // more, and one that took 2000 does not wait.
            std::this_thread::sleep_until(began + every);
        }
    }
}

}  // namespace korvane
