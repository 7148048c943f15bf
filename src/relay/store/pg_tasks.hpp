// The threads that run a PostgreSQL store's writes handed over with a
// completion: each runs one write at a time on a pooled connection and calls
// its completion once committed, so that no thread of the API waits for the
// database, and PostgreSQL shares one WAL flush among the commits of all of
// them at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::relay {

class pgTasks {
public:
    explicit pgTasks(size_t threads);
    // Runs what was handed in, then ends the threads.
    ~pgTasks();
    pgTasks(const pgTasks&) = delete;
    pgTasks& operator=(const pgTasks&) = delete;

    void post(std::function<void()> task);
    // Returns once every task posted so far has run.
    void settle();

private:
    void loop();

    std::mutex mu_;
    std::condition_variable wake_;  // a task is queued, or stop
    std::condition_variable idle_;  // nothing queued or running
    std::deque<std::function<void()>> queue_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace korvane::relay
