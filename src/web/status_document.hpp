// The status document, GET /api/status: everything the page shows, written
// from one view of the state.
#pragma once

#include <string>

#include "app/state_view.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

// The parts of a view the document is written from.
inline constexpr unsigned statusViewParts = viewLogsJSON | viewHistoryJSON | viewHome;

// The document as sent, line feed included: 21 keys, two more on a home PC
// (its approval settings) and three or four on a client ("home" and its
// approvals). The history and the log, about 100 KB when full, come as text
// the view shares; only the small rest is written for every request.
std::string statusDocument(const stateView& v);

// The document's "trust" object.
Json trustJson(const trustFacts& f);

}  // namespace korvane
