// A scripted model on 127.0.0.1 for the real agent tools: it speaks the
// streaming Anthropic Messages API (claude) or the streaming OpenAI
// Responses API (codex), answers each model request with the next turn of
// its script, and records every request so a test can see what the tool sent
// (a tool's result, the earlier turns of a resumed session).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace korvane::test {

// A tool the model calls. claude: "Bash" {"command"}, "Write" {"file_path",
// "content"}, "Edit" {...}; codex: "exec_command" {"cmd"}, "apply_patch"
// (its `patch` travels as the freeform input codex offers it with).
struct modelToolCall {
    std::string name;
    Json input = Json::object();
    std::string patch;  // apply_patch only
};

// One model turn: text streamed in `deltas` with `pause` before each, then
// the optional tool call and any further calls made at the same time
// (anthropic only); or an HTTP error with its body. The counts are what the
// server reports for the turn.
struct modelTurn {
    std::vector<std::string> deltas;
    std::chrono::milliseconds pause{0};
    std::optional<modelToolCall> call;
    std::vector<modelToolCall> moreCalls;
    int status = 200;
    std::string errorBody;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    int64_t cachedTokens = 0;
    int64_t reasoningTokens = 0;

    static modelTurn text(std::string text, int64_t in = 10, int64_t out = 5);
    static modelTurn tool(modelToolCall call, int64_t in = 10, int64_t out = 5);
    // Several tool calls in one turn, which the tool may run at once.
    static modelTurn tools(std::vector<modelToolCall> calls, int64_t in = 10, int64_t out = 5);
    // Text in `pieces` deltas, `pause` before each: a stream a test can cancel.
    static modelTurn slow(int pieces, std::chrono::milliseconds pause);
    static modelTurn error(int status, std::string body);
};

struct modelRequest {
    std::string method;
    std::string target;
    Json body;  // null when the body was not JSON
};

class modelServer {
public:
    enum class wire { anthropic, responses };

    // Turns past the end of the script are answered with a 500, so a tool
    // that asks more often than the test planned fails loudly.
    modelServer(wire w, std::vector<modelTurn> script);
    ~modelServer();
    modelServer(const modelServer&) = delete;
    modelServer& operator=(const modelServer&) = delete;

    int port() const { return port_; }
    // claude's ANTHROPIC_BASE_URL; codex's base_url is this plus "/v1".
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Appends turns for the next requests (a follow-up question).
    void add(std::vector<modelTurn> turns);
    std::vector<modelRequest> requests() const;
    // The model requests (POST to the API's endpoint) only.
    std::vector<Json> modelRequests() const;

private:
    void answer(const httplib::Request& req, httplib::Response& res);
    std::string events(const modelTurn& turn, int n) const;
    void stream(const modelTurn& turn, int n, httplib::Response& res);

    wire wire_;
    std::unique_ptr<httplib::Server> svr_;
    std::thread thread_;
    int port_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mu_;
    std::vector<modelTurn> script_;
    size_t next_ = 0;
    std::vector<modelRequest> requests_;
};

// The text of every user message in a model request, in order, for checking
// what a tool sent back: the prompts, and tool results as "tool_result: …"
// (claude) or "function_call_output: …" (codex).
std::vector<std::string> userTexts(const Json& request);

}  // namespace korvane::test
