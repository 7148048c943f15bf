// Answers that could not be posted yet. The provider posts each answer once
// itself; when the relay cannot be reached, is overloaded or fails (5xx), the
// answer comes here and is posted again with growing pauses until the relay
// takes it or the job's window on the relay has passed. It lives as long as
// the program, independent of the provider: stopping the provider loses no
// answer. Answers are kept in memory only (a job not answered within the
// relay's window fails there anyway, and a restart of this program cannot
// post an answer for a job its relay has already given up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/client.hpp"

namespace korvane {

// Whether a failed post is worth repeating: no answer at all, a time-out, a
// relay that is overloaded or failing. A refusal (404 for a job the relay no
// longer has, 409 for one already answered, 403) is final.
bool worthRetrying(const Error& err);

class resultOutbox {
public:
    using Clock = std::chrono::steady_clock;
    using logFn = std::function<void(const std::string&)>;

    explicit resultOutbox(logFn log);
    ~resultOutbox();  // stops retrying and joins the worker
    resultOutbox(const resultOutbox&) = delete;
    resultOutbox& operator=(const resultOutbox&) = delete;

    // Keeps the answer and posts it again from the worker until `until`.
    void keep(std::shared_ptr<const Client> provider, std::string jobID, SubmitResultRequest answer,
              std::string recipientKey, Clock::time_point until, Error firstFailure);

    // Answers still waiting to be posted.
    size_t waiting();

    // The pause after the first failure; it doubles up to `maxPause`. Tests shorten them.
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds maxPause{30000};

private:
    struct entry {
        std::shared_ptr<const Client> provider;
        std::string jobID;
        SubmitResultRequest answer;
        std::string recipientKey;
        Clock::time_point until;
        Clock::time_point next;
        std::chrono::milliseconds pause;
        int attempts = 1;
        Error last;
    };
    void work();

    logFn log_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::vector<entry> entries_;
    bool stopping_ = false;
    std::thread worker_;  // started with the first answer kept
};

}  // namespace korvane
