#include "agents/interrupt_grace.hpp"

namespace korvane {

namespace {

// How often the turn's context is looked at: its deadline raises no wake-up.
constexpr auto kTick = std::chrono::milliseconds(50);

}  // namespace

interruptGrace::interruptGrace(const Context& turn, std::function<void()> interrupt, std::chrono::milliseconds grace)
    : turn_(turn) {
    watcher_ = std::thread([this, interrupt = std::move(interrupt), grace]() mutable { watch(std::move(interrupt), grace); });
}

interruptGrace::~interruptGrace() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    watcher_.join();
}

void interruptGrace::watch(std::function<void()> interrupt, std::chrono::milliseconds grace) {
    // Woken at once by a cancel, within a tick by the deadline or the end of
    // the tool.
    auto onCancel = turn_.onCancel([this] { cv_.notify_all(); });
    {
        std::unique_lock lk(mu_);
        while (!stopping_ && !turn_.done()) cv_.wait_for(lk, kTick);
        if (stopping_) return;
    }
    interrupted_ = true;
    if (interrupt) interrupt();
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, grace, [this] { return stopping_; })) process_.cancel();
}

}  // namespace korvane
