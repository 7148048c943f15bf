// Where a job stands on the relay. The wire and the relay's store speak these
// as the words of jobStatusNames; inside the program only the enum is used.
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/json_table.hpp"

namespace korvane {

// `unknown` is what a record says when it says nothing, or a word this
// program does not know (a newer relay's): such a job is taken as not ended,
// so nothing reads a state it cannot name as an answer.
enum class jobStatus { unknown, queued, running, done, failed };

inline constexpr enumName<jobStatus> jobStatusNames[] = {
    {jobStatus::unknown, ""},  {jobStatus::queued, "queued"}, {jobStatus::running, "running"},
    {jobStatus::done, "done"}, {jobStatus::failed, "failed"},
};

// Done or failed: nothing about the job changes any more.
constexpr bool hasEnded(jobStatus s) { return s == jobStatus::done || s == jobStatus::failed; }

// The wire's word for `s` ("" for unknown), and the status a word names.
constexpr std::string_view jobStatusText(jobStatus s) { return enumText(jobStatusNames, s); }
constexpr jobStatus jobStatusFromText(std::string_view text) { return enumFromText(jobStatusNames, text); }

// Its word, so that a log line or a failed test shows "done", not a number.
std::ostream& operator<<(std::ostream& out, jobStatus s);

}  // namespace korvane
