// Quoting of texts for logs and records, byte for byte the way Go's %q writes
// them, so that a record line reads the same whichever side produced it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Double-quoted text: \" \\ \a \b \f \n \r \t \v; \xNN for other control
// characters and for bytes that are not valid UTF-8; \uNNNN or \UNNNNNNNN for
// other non-printable code points; printable code points kept as they are.
std::string quote(std::string_view s);

// Like quote, after cutting `s` to its first `n` code points (%.Nq).
std::string quoteN(std::string_view s, size_t n);

// Printable: Unicode letters, marks, numbers, punctuation, symbols, and the
// ASCII space (no other space).
bool isPrintable(char32_t r);

}  // namespace korvane
