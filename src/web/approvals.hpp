// The local API of a client's approvals: the open requests as the job
// document writes them, and the decision a face sends.
#pragma once

#include <string>

#include "app/state.hpp"
#include "base/json_fwd.hpp"
#include "web/httplib_fwd.hpp"

namespace korvane {

// {"request","kind","tool","command","folder","file","diff","reason",
// "question","options","expires"}, empty fields left out.
Json approvalJson(const openApproval& a);

// POST /api/job/decide {"id","request","decision","reason","answers"}:
// {"sent":true}, 400 for a decision that is not a name, 404 for a request
// this client does not hold open, 409 for a job that has ended, 502 when the
// relay cannot take it.
void handleDecide(state& st, const httplib::Request& req, httplib::Response& res);

}  // namespace korvane
