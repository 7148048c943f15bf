// How much of an answer the relay client reads for each route: what the
// relay itself can send there, plus a margin. A relay that sends more is not
// the relay korvane speaks to (it is broken or hostile), and reading on would
// let it fill this PC's memory at every poll.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// The relay takes request bodies of at most 8 MiB and writes a text it kept
// with every <, >, &, control character and broken byte as a six-byte
// escape, so one field it stored can come back six times as long.
inline constexpr size_t relayFieldAnswerBytes = 6 * (size_t{8} << 20);
// Room for the record around its large fields: the folder, the keys, the
// session and the ids, each escaped at the worst.
inline constexpr size_t answerMargin = size_t{1} << 20;

// A job as it was queued (poll, submit): its prompt is its one large field.
inline constexpr size_t queuedJobAnswerLimit = relayFieldAnswerBytes + answerMargin;
// A job that may hold its answer too (read, cancel): prompt and output, each
// from a body of its own.
inline constexpr size_t jobAnswerLimit = 2 * relayFieldAnswerBytes + answerMargin;
// A page of progress: the relay stops adding chunks once it holds 1 MiB, so
// a page is under 1 MiB plus its last chunk (a post of at most 1 MiB), six
// times at the worst escaping, with the chunks' framing.
inline constexpr size_t progressAnswerLimit = size_t{16} << 20;
// A page of client messages: the relay stops adding messages once it holds
// 1 MiB, so a page is under 1 MiB plus its last message (at most 64 KiB),
// six times at the worst escaping, with the messages' framing.
inline constexpr size_t messagesAnswerLimit = size_t{8} << 20;
// The device list. Rows are small (a name of at most 256 bytes, a P-256 key,
// a few features): some 3 kB at the worst escaping, 550 bytes as measured,
// so this holds thousands of devices, far beyond any household's mesh.
inline constexpr size_t devicesAnswerLimit = size_t{8} << 20;
// Every other answer is a record of a few short fields (join, the relay's
// features, a progress post's answer with a signed cancel of at most 8 KiB).
inline constexpr size_t smallAnswerLimit = size_t{1} << 20;

// The bound of the answer to `method` at `path` (a path as the client sends
// it, query included).
size_t answerLimitFor(std::string_view method, std::string_view path);

}  // namespace korvane
