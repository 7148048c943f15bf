// Sends a running job's progress to the relay and hears of a cancel. The tool
// thread only appends text; one thread of the reporter's own posts it, at
// most about four times a second, and at least every two seconds with
// nothing new, so that a cancel reaches the job within that time and the
// relay keeps the job's lease. A message (a request of the agent's for its
// client, its withdrawal) goes out at once as a chunk of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/client.hpp"

namespace korvane {

// Turns chunk `seq` into the text posted for it, sealed (trust version 1 signs
// it too); without one the chunk is sealed for the recipient key.
using chunkSealer = std::function<Result<std::string>(int64_t seq, const std::string& chunk)>;

// Turns message `seq` into the text posted for it, sealed and signed.
using messageSealer = std::function<Result<std::string>(int64_t seq)>;

// Hears that the client cancelled, with what came with the cancel (a signed
// cancel, or nothing), and answers whether the job stops.
using cancelHandler = std::function<bool(const std::string& proof)>;

class progressReporter {
public:
    static constexpr std::chrono::milliseconds minGap{250};
    static constexpr std::chrono::milliseconds heartbeat{2000};
    // Text waiting while the relay cannot be reached is kept up to this size;
    // beyond it the oldest text gives way to a marker.
    static constexpr size_t maxPending = 256 * 1024;

    // `onCancel` runs on the reporter's thread when the relay reports a
    // cancel: once if it stops the job, and again after a refusal only when
    // another proof arrives.
    progressReporter(std::shared_ptr<const Client> provider, std::string jobID, std::string recipientPub,
                     cancelHandler onCancel, std::function<void(const std::string&)> log, chunkSealer seal = {});
    // Stops without waiting for the rest to be sent (see finish).
    ~progressReporter();
    progressReporter(const progressReporter&) = delete;
    progressReporter& operator=(const progressReporter&) = delete;

    void add(std::string_view text);
    // Posts a message next, after the text added before it and before any
    // added after it, as a chunk with a number of its own; never joined with text.
    void addMessage(messageSealer seal);
    // Sends what is left and stops: every chunk is on the relay before the
    // answer that follows.
    void finish();
    bool cancelled() const;

private:
    enum class postResult { sent, retry, stop };
    // Text to join with whatever text follows it, or a message.
    struct outgoing {
        std::string text;
        messageSealer message;
    };
    void run();
    // Posts chunk `seq` (empty: only asks whether the job was cancelled).
    postResult post(int64_t seq, const outgoing& item);

    const std::shared_ptr<const Client> provider_;
    const std::string jobID_;
    const std::string recipientPub_;
    const cancelHandler onCancel_;
    const std::function<void(const std::string&)> log_;
    const chunkSealer seal_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<outgoing> pending_;             // mu_; in order, no two texts side by side
    bool stopping_ = false;                    // mu_
    bool cancelled_ = false;                   // mu_
    bool chunksRefused_ = false;               // mu_; the relay's bound is reached: only ask from now on
    int64_t seq_ = 0;                          // the reporter thread's
    std::optional<std::string> refusedProof_;  // the reporter thread's
    std::thread thread_;
};

}  // namespace korvane
