// A page of what a reader has not seen yet (progress chunks, client
// messages): rows in order up to about a byte bound, so that one answer
// stays small and the rest comes with the next read.
#pragma once

#include <string>
#include <vector>

#include "protocol/job_status.hpp"
#include "relay/store/sqlite_db.hpp"

namespace korvane::relay {

// Appends the rows of `st` (each made by `make`, whose size is `sizeOf`) to
// `out` until they hold `maxBytes`, always at least one. A page cut short
// of the last row tells an ended job's `status` as running: its reader
// would otherwise stop before the rest.
template <class T, class Make, class Size>
Status readPage(sqliteStmt& st, size_t maxBytes, jobStatus& status, std::vector<T>& out, Make make, Size sizeOf) {
    size_t bytes = 0;
    for (;;) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        out.push_back(make(st));
        bytes += sizeOf(out.back());
        if (bytes >= maxBytes) {
            if (hasEnded(status)) status = jobStatus::running;
            return {};
        }
    }
}

}  // namespace korvane::relay
