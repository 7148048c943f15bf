// The local API's handlers and the helpers that write their answers.
#pragma once

#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/json_fwd.hpp"
#include "web/httplib_fwd.hpp"

namespace korvane {

// The status document (web/status_document.hpp) of the state as it stands.
std::string statusText(state& st);

// What a failed verb is answered with, by its error's kind: the local side's
// own refusals keep their meaning (404, 409), what went wrong on the way to
// the relay or at it is 502, and an error of no kind is answered `kindless`,
// the route's word for its own failures.
int failureStatus(const Error& e, int kindless);
// The error as the answer failureStatus gives it.
void writeFailure(httplib::Response& res, const Error& e, int kindless);

void writeJSON(httplib::Response& res, int code, const Json& v);
void writeError(httplib::Response& res, int code, const std::string& message);

void handlePage(const httplib::Request& req, httplib::Response& res);
void handleStatus(state& st, const httplib::Request& req, httplib::Response& res);
void handleEnroll(state& st, const httplib::Request& req, httplib::Response& res);
void handleProviderStart(state& st, const httplib::Request& req, httplib::Response& res);
void handleProviderStop(state& st, const httplib::Request& req, httplib::Response& res);
void handleAsk(state& st, const httplib::Request& req, httplib::Response& res);
void handleJob(state& st, const httplib::Request& req, httplib::Response& res);
void handleCancel(state& st, const httplib::Request& req, httplib::Response& res);
void handleConversations(state& st, const httplib::Request& req, httplib::Response& res);
void handleConversation(state& st, const httplib::Request& req, httplib::Response& res);
void handleDeleteConversation(state& st, const httplib::Request& req, httplib::Response& res);

}  // namespace korvane
