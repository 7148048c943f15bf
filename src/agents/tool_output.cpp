/*
 * Gathers the text reader_ makes from a chunk's lines in pending_, then sends it on once the chunk
 * is done.
 */
#include "agents/tool_output.hpp"

namespace korvane {

// The sink is held by reference, so it must outlive this object.
toolOutput::toolOutput(size_t maxLine, lineReader reader, const progressSink& progress)
    : reader_(std::move(reader)),
      progress_(progress),
      lines_(maxLine, [this](std::string_view line, bool whole) { pending_ += reader_(line, whole); }) {}

void toolOutput::write(std::string_view chunk) {
    lines_.write(chunk);
    flush();
}

void toolOutput::finish() {
    lines_.finish();
    flush();
}

void toolOutput::flush() {
    if (!pending_.empty() && progress_) progress_(pending_);
    pending_.clear();
}

}  // namespace korvane
