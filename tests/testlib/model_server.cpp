/*
 * Plays back scripted model turns over HTTP as server-sent events, in the Anthropic or the OpenAI
 * Responses format, and keeps what clients sent. Each request goes through answer(), which records
 * it, takes the next turn under the mutex and has anthropicSteps() or responsesSteps() turn it
 * into a list of timed pieces. A chunked content provider then sends one piece per call, after the
 * handler has returned. The script, its position and the recorded requests are shared between the
 * server's threads and the test, so they are touched under the mutex, while a shared atomic flag
 * cuts running streams short at shutdown.
 */
#include "testlib/model_server.hpp"

#include <stdexcept>

namespace korvane::test {

namespace {

// A stream is written as steps: the pause before a piece, then the piece.
struct step {
    std::chrono::milliseconds pause{0};
    std::string bytes;
};

// The blank line ends the event. One data line is enough because dump() without an indent writes
// no line breaks, and a newline inside a string comes out escaped.
std::string sse(const std::string& event, const Json& data) {
    return "event: " + event + "\ndata: " + data.dump() + "\n\n";
}

// Sleeps in short steps so a server being stopped never waits out a slow stream.
bool pauseFor(std::chrono::milliseconds d, const std::atomic<bool>& stop) {
    // Returns true when the full pause has passed and false once stop is set. A zero pause skips
    // the loop and just reports the flag, so a stream without pauses still notices a shutdown
    // between pieces.
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        if (stop) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop;
}

// Builds the whole event list up front: message_start, then a start, delta and stop for each
// content block, then message_delta and message_stop. `n` is the turn's number counted from 1 and
// makes the ids differ between turns.
std::vector<step> anthropicSteps(const modelTurn& t, int n) {
    std::vector<step> out;
    const std::string id = "msg_" + std::to_string(n);
    out.push_back({{},
                   sse("message_start", {{"type", "message_start"},
                                         {"message",
                                          {{"id", id},
                                           {"type", "message"},
                                           {"role", "assistant"},
                                           {"model", "claude-sonnet-4-5"},
                                           {"content", Json::array()},
                                           {"stop_reason", nullptr},
                                           {"stop_sequence", nullptr},
                                           {"usage",
                                            {{"input_tokens", t.inputTokens},
                                             {"cache_creation_input_tokens", 0},
                                             {"cache_read_input_tokens", t.cachedTokens},
                                             {"output_tokens", 0}}}}}})});
    // Content blocks are numbered across the whole message, so text takes 0 and the first tool
    // call 1, or 0 when the turn has no text.
    int index = 0;
    if (!t.deltas.empty()) {
        out.push_back({{},
                       sse("content_block_start", {{"type", "content_block_start"},
                                                   {"index", index},
                                                   {"content_block", {{"type", "text"}, {"text", ""}}}})});
        // Only the deltas carry the turn's pause, so the events around them go out at once.
        for (const auto& d : t.deltas)
            out.push_back({t.pause, sse("content_block_delta", {{"type", "content_block_delta"},
                                                                {"index", index},
                                                                {"delta", {{"type", "text_delta"}, {"text", d}}}})});
        out.push_back({{}, sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}})});
        ++index;
    }
    // Shares `index` with the text block by reference and moves it on after each call, so blocks
    // never overlap or share a number.
    auto callBlock = [&](const modelToolCall& call, const std::string& id) {
        out.push_back({{},
                       sse("content_block_start",
                           {{"type", "content_block_start"},
                            {"index", index},
                            {"content_block",
                             {{"type", "tool_use"}, {"id", id}, {"name", call.name}, {"input", Json::object()}}}})});
        // The start event carries an empty input. The real one follows as JSON text inside a
        // string, here in a single piece, which the client parses once the block stops.
        out.push_back({{},
                       sse("content_block_delta",
                           {{"type", "content_block_delta"},
                            {"index", index},
                            {"delta", {{"type", "input_json_delta"}, {"partial_json", call.input.dump()}}}})});
        out.push_back({{}, sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}})});
        ++index;
    };
    // In turn 2 with two further calls the ids are toolu_2, toolu_2_1 and toolu_2_2, so each
    // result can be matched to its call.
    if (t.call) callBlock(*t.call, "toolu_" + std::to_string(n));
    for (size_t k = 0; k < t.moreCalls.size(); ++k)
        callBlock(t.moreCalls[k], "toolu_" + std::to_string(n) + "_" + std::to_string(k + 1));
    // The output count was 0 in message_start and gets its real value here. The stop reason tells
    // the client whether to run a tool and ask again or to treat the turn as finished.
    out.push_back({{},
                   sse("message_delta",
                       {{"type", "message_delta"},
                        {"delta", {{"stop_reason", t.call ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                        {"usage", {{"output_tokens", t.outputTokens}}}})});
    out.push_back({{}, sse("message_stop", {{"type", "message_stop"}})});
    return out;
}

// Each finished item is sent twice: in its own output_item.done event and again in the output list
// of response.completed. `output` gathers them on the way so that both copies are the same. Only
// `call` is sent in this format; moreCalls is not read.
std::vector<step> responsesSteps(const modelTurn& t, int n) {
    std::vector<step> out;
    const std::string id = "resp_" + std::to_string(n);
    Json output = Json::array();
    out.push_back(
        {{},
         sse("response.created", {{"type", "response.created"},
                                  {"response", {{"id", id}, {"status", "in_progress"}, {"output", Json::array()}}}})});
    int index = 0;
    if (!t.deltas.empty()) {
        const std::string item = "msg_" + std::to_string(n);
        out.push_back({{},
                       sse("response.output_item.added", {{"type", "response.output_item.added"},
                                                          {"output_index", index},
                                                          {"item",
                                                           {{"type", "message"},
                                                            {"id", item},
                                                            {"role", "assistant"},
                                                            {"status", "in_progress"},
                                                            {"content", Json::array()}}}})});
        // Gathers the deltas because the finished message repeats the text in full: "slow 0 " and
        // "slow 1 " end as "slow 0 slow 1 ".
        std::string text;
        for (const auto& d : t.deltas) {
            text += d;
            out.push_back({t.pause, sse("response.output_text.delta", {{"type", "response.output_text.delta"},
                                                                       {"item_id", item},
                                                                       {"output_index", index},
                                                                       {"content_index", 0},
                                                                       {"delta", d}})});
        }
        Json message = {
            {"type", "message"},
            {"id", item},
            {"role", "assistant"},
            {"status", "completed"},
            {"content", Json::array({{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}})}};
        out.push_back({{},
                       sse("response.output_item.done",
                           {{"type", "response.output_item.done"}, {"output_index", index}, {"item", message}})});
        output.push_back(message);
        ++index;
    }
    if (t.call) {
        const std::string call = "call_" + std::to_string(n);
        // apply_patch is a custom tool whose input is the raw patch text. Other tools are function
        // calls, whose arguments travel as a JSON string and not as an object.
        Json item = t.call->name == "apply_patch"
                        ? Json{{"type", "custom_tool_call"},
                               {"id", "ctc_" + std::to_string(n)},
                               {"call_id", call},
                               {"name", "apply_patch"},
                               {"input", t.call->patch},
                               {"status", "completed"}}
                        : Json{{"type", "function_call"}, {"id", "fc_" + std::to_string(n)},   {"call_id", call},
                               {"name", t.call->name},    {"arguments", t.call->input.dump()}, {"status", "completed"}};
        out.push_back({{},
                       sse("response.output_item.done",
                           {{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}})});
        output.push_back(item);
    }
    // Cached and reasoning tokens are details of the input and output counts and are not added to
    // the total: 10 in and 5 out give 15 whatever the details say.
    Json usage = {{"input_tokens", t.inputTokens},
                  {"input_tokens_details", {{"cached_tokens", t.cachedTokens}}},
                  {"output_tokens", t.outputTokens},
                  {"output_tokens_details", {{"reasoning_tokens", t.reasoningTokens}}},
                  {"total_tokens", t.inputTokens + t.outputTokens}};
    out.push_back({{},
                   sse("response.completed",
                       {{"type", "response.completed"},
                        {"response", {{"id", id}, {"status", "completed"}, {"output", output}, {"usage", usage}}}})});
    return out;
}

// Content is either a plain string or an array of parts. The text of the parts is joined without a
// separator, parts lacking a text string are skipped, and any other shape gives an empty string.
std::string contentText(const Json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    if (!content.is_array()) return out;
    for (const auto& b : content)
        if (b.is_object() && b.value("text", Json()).is_string()) out += b["text"].get<std::string>();
    return out;
}

}  // namespace

modelTurn modelTurn::text(std::string text, int64_t in, int64_t out) {
    modelTurn t;
    t.deltas = {std::move(text)};
    t.inputTokens = in;
    t.outputTokens = out;
    return t;
}

modelTurn modelTurn::tool(modelToolCall call, int64_t in, int64_t out) {
    modelTurn t;
    t.call = std::move(call);
    t.inputTokens = in;
    t.outputTokens = out;
    return t;
}

// The first call goes into `call` and the rest into moreCalls, so three calls are split one and
// two. An empty list makes at(0) throw std::out_of_range.
modelTurn modelTurn::tools(std::vector<modelToolCall> calls, int64_t in, int64_t out) {
    modelTurn t = tool(calls.at(0), in, out);
    t.moreCalls.assign(calls.begin() + 1, calls.end());
    return t;
}

// The stream lasts about pieces times pause: 50 pieces at 100 ms take some 5 seconds. The token
// counts stay 0.
modelTurn modelTurn::slow(int pieces, std::chrono::milliseconds pause) {
    modelTurn t;
    for (int i = 0; i < pieces; ++i) t.deltas.push_back("slow " + std::to_string(i) + " ");
    t.pause = pause;
    return t;
}

// answer() tells an error from a stream by the status alone, so `status` must not be 200, or the
// body would be ignored and an empty turn streamed.
modelTurn modelTurn::error(int status, std::string body) {
    modelTurn t;
    t.status = status;
    t.errorBody = std::move(body);
    return t;
}

modelServer::modelServer(wire w, std::vector<modelTurn> script)
    : wire_(w), svr_(std::make_unique<httplib::Server>()), script_(std::move(script)) {
    svr_->set_keep_alive_max_count(20);
    svr_->set_read_timeout(10, 0);
    svr_->set_write_timeout(10, 0);
    // Both handlers match every path, so a request to an unexpected address is also recorded
    // before it gets its 404.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    svr_->Get(".*", handler);
    svr_->Post(".*", handler);
    // Binding comes before the thread so that the port is known and a failure can still throw:
    // throwing with a joinable thread_ member would end the program. The wait for is_running()
    // below means a client can connect as soon as the constructor returns.
    port_ = svr_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("model server cannot listen");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set first so that a stream in the middle of a pause gives up within about 10 ms
// instead of holding up the shutdown. The join must come before the members go, since the handlers
// use the mutex, the script and the request list.
modelServer::~modelServer() {
    *stop_ = true;
    svr_->stop();
    thread_.join();
}

// Turns may be added while the server is answering. If the script was used up, the next model
// request gets the first turn added here, because requests refused with a 500 do not advance
// next_.
void modelServer::add(std::vector<modelTurn> turns) {
    std::lock_guard lk(mu_);
    for (auto& t : turns) script_.push_back(std::move(t));
}

// Returns a copy, so the caller can look through it without the lock while further requests
// arrive.
std::vector<modelRequest> modelServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

// Takes no lock itself: requests() does, and the mutex is not recursive.
std::vector<Json> modelServer::modelRequests() const {
    const std::string endpoint = wire_ == wire::anthropic ? "/v1/messages" : "/v1/responses";
    std::vector<Json> out;
    // The target still has its query, so "/v1/messages?beta=true" is cut at the question mark
    // before comparing. Without one, find() gives npos and substr() keeps the whole target.
    for (const auto& r : requests())
        if (r.method == "POST" && r.target.substr(0, r.target.find('?')) == endpoint) out.push_back(r.body);
    return out;
}

void modelServer::answer(const httplib::Request& req, httplib::Response& res) {
    const std::string endpoint = wire_ == wire::anthropic ? "/v1/messages" : "/v1/responses";
    // Parsing without exceptions gives a discarded value for bad JSON, which is stored as null. A
    // GET with an empty body ends up the same way.
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    std::optional<modelTurn> turn;
    int n = 0;
    {
        // Recording and taking a turn happen under one lock, so with parallel requests the
        // recorded order matches the order of the turns. The turn is copied because add() may
        // reallocate the script once the lock is released.
        std::lock_guard lk(mu_);
        requests_.push_back({req.method, req.target, body});
        if (req.method == "POST" && req.path == endpoint && next_ < script_.size()) {
            // The first model request moves next_ from 0 to 1, so n is 1 and the turn is
            // script_[0].
            n = static_cast<int>(++next_);
            turn = script_[next_ - 1];
        }
    }
    if (req.method != "POST" || req.path != endpoint) {
        res.status = 404;
        res.set_content(R"({"error":{"type":"not_found_error","message":"not scripted"}})", "application/json");
        return;
    }
    if (!turn) {
        res.status = 500;
        res.set_content(R"({"type":"error","error":{"type":"api_error","message":"the script has no more turns"}})",
                        "application/json");
        return;
    }
    if (turn->status != 200) {
        res.status = turn->status;
        res.set_content(turn->errorBody, "application/json");
        return;
    }
    // The provider runs after this function has returned, so it shares ownership of the steps and
    // of the stop flag rather than pointing at locals.
    auto steps = std::make_shared<std::vector<step>>(wire_ == wire::anthropic ? anthropicSteps(*turn, n)
                                                                              : responsesSteps(*turn, n));
    auto stop = stop_;
    res.set_chunked_content_provider("text/event-stream",
                                     [steps, stop, i = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                         // One step is written per call, so a list of six steps
                                         // takes six calls and a seventh that ends the stream
                                         // properly.
                                         if (i == steps->size()) {
                                             sink.done();
                                             return true;
                                         }
                                         const step& s = (*steps)[i++];
                                         // Returning false aborts the response without its normal
                                         // end, either because the server is stopping or because
                                         // the client has gone away.
                                         if (!pauseFor(s.pause, *stop) || !sink.is_writable()) return false;
                                         return sink.write(s.bytes.data(), s.bytes.size());
                                     });
}

// Reads both request formats by their shape: "messages" for Anthropic and "input" for Responses.
// Entries of another role or an unexpected type are skipped, and a request that is not an object
// gives an empty list.
std::vector<std::string> userTexts(const Json& request) {
    std::vector<std::string> out;
    if (!request.is_object()) return out;
    if (request.contains("messages") && request["messages"].is_array()) {
        for (const auto& m : request["messages"]) {
            if (!m.is_object() || m.value("role", "") != "user") continue;
            const Json& content = m.value("content", Json());
            if (content.is_string()) {
                out.push_back(content.get<std::string>());
                continue;
            }
            if (!content.is_array()) continue;
            // Here each text block becomes an entry of its own, and tool results are found in the
            // same place because this API sends them back inside user messages.
            for (const auto& b : content) {
                if (!b.is_object()) continue;
                if (b.value("type", "") == "text") out.push_back(b.value("text", ""));
                if (b.value("type", "") == "tool_result")
                    out.push_back("tool_result: " + contentText(b.value("content", Json())));
            }
        }
    }
    if (request.contains("input") && request["input"].is_array()) {
        for (const auto& item : request["input"]) {
            if (!item.is_object()) continue;
            // A Responses input message may leave out its type, so an empty type with the user
            // role counts as a message. Its parts are joined into one entry.
            const std::string type = item.value("type", "");
            if ((type == "message" || type.empty()) && item.value("role", "") == "user")
                out.push_back(contentText(item.value("content", Json())));
            if (type == "function_call_output" || type == "custom_tool_call_output") {
                const Json& o = item.value("output", Json());
                // An output that is not a plain string is shown as its JSON text, so a test can
                // still search it.
                out.push_back(type + ": " + (o.is_string() ? o.get<std::string>() : o.dump()));
            }
        }
    }
    return out;
}

}  // namespace korvane::test
