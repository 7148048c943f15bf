/*
 * Prints a job status as its wire word, with "(unknown)" where that word is empty.
 */
#include "protocol/job_status.hpp"

#include <ostream>

namespace korvane {

std::ostream& operator<<(std::ostream& out, jobStatus s) {
    const std::string_view word = jobStatusText(s);
    return out << (word.empty() ? std::string_view("(unknown)") : word);
}

}  // namespace korvane
