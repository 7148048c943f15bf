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

// A device token as the interfaces may show it: never whole.
std::string maskToken(std::string_view token);

// The status document as sent, line feed included: 19 keys (20 with "home"
// for a client), the state as every interface shows it.
std::string statusText(state& st);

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
