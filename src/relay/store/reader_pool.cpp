#include "relay/store/reader_pool.hpp"

namespace korvane::relay {

readerPool::lease::~lease() {
    if (db_) pool_->giveBack(std::move(db_));
}

Result<readerPool::lease> readerPool::acquire() {
    {
        std::lock_guard lk(mu_);
        if (!idle_.empty()) {
            auto db = std::move(idle_.back());
            idle_.pop_back();
            return lease(*this, std::move(db));
        }
    }
    auto db = std::make_unique<sqliteDB>();
    if (auto r = db->open(path_); !r) return fail(r.error());
    // query_only: a bug in a read can never write behind the writer's back.
    for (const char* pragma : {"PRAGMA busy_timeout=5000", "PRAGMA query_only=1"}) {
        if (auto r = db->exec(pragma); !r) return fail(r.error());
    }
    return lease(*this, std::move(db));
}

void readerPool::giveBack(std::unique_ptr<sqliteDB> db) {
    // A connection is put back outside any transaction, or its snapshot
    // would hold every later reader of it in the past.
    if (db->inTransaction()) (void)db->exec("ROLLBACK");
    std::lock_guard lk(mu_);
    if (idle_.size() < maxIdle) idle_.push_back(std::move(db));
}

}  // namespace korvane::relay
