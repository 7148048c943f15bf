// Read-only connections to the relay's database, one per reading thread at a
// time. In WAL mode a reader sees the last commit and never waits for the
// writer, not even while it waits for the disk.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "relay/store/sqlite_db.hpp"

namespace korvane::relay {

class readerPool {
public:
    explicit readerPool(std::string path) : path_(std::move(path)) {}

    // A connection for the caller alone until the lease ends.
    class lease {
    public:
        lease(readerPool& pool, std::unique_ptr<sqliteDB> db) : pool_(&pool), db_(std::move(db)) {}
        lease(lease&& o) noexcept = default;
        lease& operator=(lease&&) = delete;
        ~lease();
        sqliteDB& operator*() { return *db_; }
        sqliteDB* operator->() { return db_.get(); }

    private:
        readerPool* pool_;
        std::unique_ptr<sqliteDB> db_;
    };

    Result<lease> acquire();

    // Connections kept open between reads; a burst beyond them opens more,
    // which are closed again after use.
    static constexpr size_t maxIdle = 16;

private:
    void giveBack(std::unique_ptr<sqliteDB> db);

    const std::string path_;
    std::mutex mu_;
    std::vector<std::unique_ptr<sqliteDB>> idle_;
};

}  // namespace korvane::relay
