// Cuts a tool's output, which arrives in chunks of any size, into lines, so
// that readers of line-oriented output (JSON Lines, plain text) see a line
// only once it is whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvane {

class lineSplitter {
public:
    // `line` comes without its line feed (nor a carriage return before it).
    // `whole` is false for the pieces of a line longer than the bound, which
    // is handed on in pieces of at most `maxLine` bytes so that a tool that
    // never ends its line cannot grow the buffer without end.
    using lineSink = std::function<void(std::string_view line, bool whole)>;

    lineSplitter(size_t maxLine, lineSink sink);

    void write(std::string_view chunk);
    // Hands on the last line when the output did not end with a line feed.
    void finish();

private:
    void emit(bool lineEnded);

    size_t max_;
    lineSink sink_;
    std::string partial_;
    bool cut_ = false;  // a piece of the current line has already gone out
};

}  // namespace korvane
