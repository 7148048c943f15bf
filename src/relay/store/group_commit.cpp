/*
 * Runs database writes from many threads on one writer thread, which gathers them into shared
 * transactions. submit() queues a write, loop() takes a batch, runBatch() executes and commits it,
 * and only then does loop() hand out the results. mu_ guards the queue, the stop flag and the
 * counters, and is not held while SQL runs.
 */
#include "relay/store/group_commit.hpp"

#include <exception>
#include <future>

namespace korvane::relay {

// thread_ is the last member declared, so the mutex, queue and counters that loop() uses exist
// before it starts.
groupCommit::groupCommit(sqliteDB db) : db_(std::move(db)), thread_([this] { loop(); }) {}

groupCommit::~groupCommit() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void groupCommit::submit(durability d, operation op, completion done) {
    {
        std::lock_guard lk(mu_);
        if (!stopping_) {
            queue_.push_back(pending{std::move(op), d, std::move(done), {}});
            wake_.notify_one();
            return;
        }
    }
    done(fail("the relay database is closing"));
}

// Must not be called from an operation or a completion: the writer thread would wait for itself.
Status groupCommit::run(durability d, const operation& op) {
    std::promise<Status> outcome;
    auto ready = outcome.get_future();
    submit(
        d, [&op](sqliteDB& db) { return op(db); }, [&outcome](Status s) { outcome.set_value(std::move(s)); });
    return ready.get();
}

groupCommit::figures groupCommit::counts() const {
    std::lock_guard lk(mu_);
    return counts_;
}

void groupCommit::loop() {
    std::vector<pending> batch;
    for (;;) {
        batch.clear();
        {
            std::unique_lock lk(mu_);
            wake_.wait(lk, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;  // stopping, and nothing is left
            while (!queue_.empty() && batch.size() < maxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        runBatch(batch);
        bool synced = fullSync_;
        {
            std::lock_guard lk(mu_);
            ++counts_.commits;
            counts_.writes += batch.size();
            if (synced) ++counts_.syncedCommits;
        }
        // Called with mu_ released, so a completion may submit another write without deadlock.
        for (auto& p : batch) p.done(std::move(p.result));
    }
}

Status groupCommit::useSync(bool full) {
    if (full == fullSync_) return {};
    // Set between transactions: the level a commit syncs with is the one in
    // force when it begins.
    if (auto r = db_.exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL"); !r) return r;
    fullSync_ = full;
    return {};
}

void groupCommit::runBatch(std::vector<pending>& batch) {
    auto failAll = [&](const Error& e) {
        for (auto& p : batch) p.result = fail(e);
    };
    // A single durable write makes the whole batch sync, relaxed writes included.
    bool durable = false;
    for (auto& p : batch) durable = durable || p.d == durability::durable;
    if (auto r = useSync(durable); !r) return failAll(r.error());
    if (auto r = db_.exec("BEGIN IMMEDIATE"); !r) return failAll(r.error());
    for (auto& p : batch) {
        if (auto r = db_.exec("SAVEPOINT op"); !r) {
            p.result = fail(r.error());
            continue;
        }
        try {
            p.result = p.op(db_);
        } catch (const std::exception& e) {
            p.result = fail(std::string("relay database write: ") + e.what());
        }
        if (!db_.inTransaction()) {
            // SQLite ended the whole transaction on its own (a full disk, an
            // I/O error): the writes before this one are gone with it.
            Error e = p.result ? Error("relay database: the transaction was rolled back") : p.result.error();
            // Overwrites results already marked successful and also answers the writes that have
            // not run yet.
            return failAll(e);
        }
        // ROLLBACK TO undoes the write but leaves the savepoint open, so RELEASE has to follow for
        // failed writes too.
        if (!p.result) (void)db_.exec("ROLLBACK TO op");
        (void)db_.exec("RELEASE op");
    }
    if (auto r = db_.exec("COMMIT"); !r) {
        (void)db_.exec("ROLLBACK");
        // A write that had already failed keeps its own error.
        for (auto& p : batch)
            if (p.result) p.result = fail(r.error());
    }
}

}  // namespace korvane::relay
