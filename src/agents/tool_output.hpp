// A running tool's output read line by line for its progress: each line goes
// to a reader that says what progress text it makes, and what one chunk of
// output made goes to the progress sink in one call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "agents/backends.hpp"
#include "agents/line_splitter.hpp"

namespace korvane {

// Lines of plain text beyond this are handed on in pieces.
inline constexpr size_t kPlainLineBytes = 65536;

class toolOutput {
public:
    // The progress text of one line ("" for none); `whole` as lineSplitter gives it.
    using lineReader = std::function<std::string(std::string_view line, bool whole)>;

    toolOutput(size_t maxLine, lineReader reader, const progressSink& progress);
    toolOutput(const toolOutput&) = delete;
    toolOutput& operator=(const toolOutput&) = delete;

    // For runCLI's observer.
    void write(std::string_view chunk);
    // After the tool has ended: its last line when that had no line feed.
    void finish();

private:
    void flush();

    lineReader reader_;
    const progressSink& progress_;
    lineSplitter lines_;
    std::string pending_;
};

}  // namespace korvane
