/*
 * A fixed set of threads drains one first-in, first-out queue, and settle waits until that queue
 * is empty with no task running. One mutex guards the queue, the running count and the stop flag,
 * but is free while a task runs, so a task may itself post more.
 */
#include "relay/store/pg_tasks.hpp"

namespace korvane::relay {

pgTasks::pgTasks(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

pgTasks::~pgTasks() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void pgTasks::post(std::function<void()> task) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void pgTasks::settle() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void pgTasks::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(mu_);
            wake_.wait(lk, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;  // stopping, and nothing is left
            task = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the same lock as the pop, or settle could see an empty queue while
            // this task has yet to run.
            ++running_;
        }
        task();
        std::lock_guard lk(mu_);
        if (--running_ == 0 && queue_.empty()) idle_.notify_all();
    }
}

}  // namespace korvane::relay
