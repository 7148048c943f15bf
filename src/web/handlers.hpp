// The local API's handlers and the helpers that write their answers.
#pragma once

#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/json_fwd.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace korvane {

// The status document (web/status_document.hpp) of the state as it stands.
std::string statusText(state& st);

// What a failed verb is answered with: the local side's own refusals keep
// their meaning (404, 409), and anything else went wrong on the way to the relay.
int failureStatus(const Error& e);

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
