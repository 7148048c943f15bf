// A page of what a reader has not seen yet (progress chunks, client
// messages), cut at the server: rows in order while the bytes before each
// are under the bound, so always at least one, and the rest comes with the
// next read.
#pragma once

#include <string>
#include <vector>

#include "protocol/job_status.hpp"
#include "relay/store/pg_db.hpp"

namespace korvane::relay {

// The rows of `table` (its column `sized` measured in bytes) of job $1 after
// seq $2 whose bytes before them are under $3, in order.
inline std::string pageQuery(const std::string& columns, const std::string& table, const std::string& sized) {
    return "SELECT " + columns + " FROM (SELECT " + columns + ", SUM(octet_length(" + sized +
           ")) OVER (ORDER BY seq) - octet_length(" + sized + ") AS before FROM " + table +
           " WHERE job_id=$1 AND seq>$2) page WHERE before<$3 ORDER BY seq";
}

// Appends the page's rows (each made by `make`, whose size is `sizeOf`) to
// `out`. A page that reached the bound tells an ended job's `status` as
// running: its reader would otherwise stop before the rest.
template <class T, class Make, class Size>
void takePage(const pgRows& rows, size_t maxBytes, jobStatus& status, std::vector<T>& out, Make make, Size sizeOf) {
    size_t bytes = 0;
    for (int i = 0; i < rows.size(); ++i) {
        out.push_back(make(rows, i));
        bytes += sizeOf(out.back());
    }
    if (bytes >= maxBytes && hasEnded(status)) status = jobStatus::running;
}

}  // namespace korvane::relay
