#include "agents/line_splitter.hpp"

namespace korvane {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to cut `part` so that at most `room` bytes of it are taken, stepping
// back over at most three continuation bytes so that a character is not split
// between two pieces (unless it is no character at all).
size_t cutPoint(std::string_view part, size_t room) {
    size_t cut = room;
    while (cut > 0 && room - cut < 3 && isContinuationByte(part[cut])) --cut;
    return isContinuationByte(part[cut]) ? room : cut;
}

}  // namespace

lineSplitter::lineSplitter(size_t maxLine, lineSink sink) : max_(maxLine == 0 ? 1 : maxLine), sink_(std::move(sink)) {}

void lineSplitter::write(std::string_view chunk) {
    while (!chunk.empty()) {
        const size_t nl = chunk.find('\n');
        std::string_view part = chunk.substr(0, nl);
        const size_t room = max_ - partial_.size();
        if (part.size() > room) {
            size_t cut = cutPoint(part, room);
            if (cut == 0 && partial_.empty()) cut = room;  // a bound shorter than the character
            partial_.append(part.substr(0, cut));
            chunk.remove_prefix(cut);
            emit(false);
            cut_ = true;
            continue;
        }
        partial_.append(part);
        chunk.remove_prefix(part.size());
        if (nl == std::string_view::npos) return;
        chunk.remove_prefix(1);
        emit(true);
    }
}

void lineSplitter::finish() {
    if (!partial_.empty()) emit(true);
    cut_ = false;
}

void lineSplitter::emit(bool lineEnded) {
    std::string_view line = partial_;
    if (lineEnded && line.ends_with('\r')) line.remove_suffix(1);
    sink_(line, lineEnded && !cut_);
    partial_.clear();
    if (lineEnded) cut_ = false;
}

}  // namespace korvane
