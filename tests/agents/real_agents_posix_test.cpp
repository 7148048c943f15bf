// The backends against the real claude and codex (the versions tools/deps
// pins), each running its whole agent loop against a scripted model on
// 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "agents/backends.hpp"
#include "agents/detect.hpp"
#include "base/json.hpp"
#include "testlib/real_agents.hpp"

namespace korvane {
namespace {

using test::modelServer;
using test::modelTurn;
using test::realAgentEnv;
using wire = modelServer::wire;

struct ran {
    RunOutput out;
    std::string progress;
};

ran ask(const std::string& tool, const std::string& prompt, const std::string& cwd, const std::string& session = {}) {
    auto b = backendByName(tool);
    if (!b) throw std::runtime_error(b.error().message());
    ran r;
    r.out = (*b)->Run(Context::background(), {.prompt = prompt, .cwd = cwd, .session = session},
                      {.progress = [&](std::string_view l) { r.progress += l; }}, nullptr);
    return r;
}

wire wireOf(const std::string& tool) { return tool == "claude" ? wire::anthropic : wire::responses; }

TEST(RealAgents, DetectReportsThePinnedVersions) {
    modelServer server(wire::anthropic, {});
    realAgentEnv claude("claude", server);
    realAgentEnv codex("codex", server);
    AgentDetection d = detectAgents();
    EXPECT_EQ(d.of("claude").Path, claude.toolPath());
    EXPECT_EQ(d.of("claude").Version, test::realAgentVersion("claude") + " (Claude Code)");
    EXPECT_EQ(d.of("codex").Path, codex.toolPath());
    EXPECT_EQ(d.of("codex").Version, "codex-cli " + test::realAgentVersion("codex"));
    std::cout << "[ agents   ] " << jsonCompact(toJson(d)) << "\n";
}

// The answer and the counts the model reported, not estimates; claude prices
// them itself (the pinned version's default model at $4 and $20 a million).
TEST(RealAgents, PlainQuestion) {
    for (const std::string tool : {"claude", "codex"}) {
        SCOPED_TRACE(tool);
        modelServer server(wireOf(tool), {modelTurn::text("the answer is 42", 1200, 34)});
        realAgentEnv env(tool, server);
        auto r = ask(tool, "what is the answer?", env.repo().string());
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_EQ(r.out.result.Text, "the answer is 42");
        EXPECT_EQ(r.out.result.Used.InputTokens, 1200);
        EXPECT_EQ(r.out.result.Used.OutputTokens, 34);
        EXPECT_FALSE(r.out.result.Used.TokensEstimated);
        if (tool == "claude") {
            EXPECT_NEAR(r.out.result.Used.CostUSD, 1200 * 4e-6 + 34 * 20e-6, 1e-9);
        }
        EXPECT_FALSE(r.out.result.Session.empty());
        ASSERT_EQ(server.modelRequests().size(), 1u);
        EXPECT_EQ(test::userTexts(server.modelRequests()[0]).back(), "what is the answer?");
    }
}

// What each tool calls its shell and how its progress line shows the command.
struct toolCase {
    std::string tool;
    test::modelToolCall echo;  // runs `echo hi`: allowed without an approver
    std::string echoLine;
};

const std::vector<toolCase> kTools = {
    {"claude", {"Bash", {{"command", "echo hi"}}, ""}, "\xE2\x96\xB6 Bash: echo hi\n"},
    {"codex", {"exec_command", {{"cmd", "echo hi"}}, ""}, "\xE2\x96\xB6 echo hi\n"},
};

// The progress lines come from the real records, in order, before the
// answer; the tool's result went back to the model; the counts are the sum
// over the model's turns.
TEST(RealAgents, ToolUseShowsItsProgressBeforeTheAnswer) {
    for (const auto& c : kTools) {
        SCOPED_TRACE(c.tool);
        modelServer server(wireOf(c.tool), {modelTurn::tool(c.echo, 100, 10), modelTurn::text("it said hi", 200, 20)});
        realAgentEnv env(c.tool, server);
        auto r = ask(c.tool, "run echo", env.repo().string());
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_EQ(r.out.result.Text, "it said hi");
        EXPECT_EQ(r.progress, c.echoLine + "it said hi\n");
        EXPECT_EQ(r.out.result.Used.InputTokens, 300);
        EXPECT_EQ(r.out.result.Used.OutputTokens, 30);
        auto requests = server.modelRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_THAT(test::userTexts(requests[1]).back(), testing::HasSubstr("hi"));
    }
}

// A follow-up runs in the same session: the model sees the earlier turn.
TEST(RealAgents, FollowUpResumesTheSession) {
    for (const auto& c : kTools) {
        SCOPED_TRACE(c.tool);
        modelServer server(wireOf(c.tool), {modelTurn::text("noted"), modelTurn::text("it was 7")});
        realAgentEnv env(c.tool, server);
        auto first = ask(c.tool, "remember the number 7", env.repo().string());
        ASSERT_FALSE(first.out.err) << first.out.err->message();
        ASSERT_FALSE(first.out.result.Session.empty());
        auto second = ask(c.tool, "which number was it?", env.repo().string(), first.out.result.Session);
        ASSERT_FALSE(second.out.err) << second.out.err->message();
        EXPECT_EQ(second.out.result.Text, "it was 7");
        EXPECT_EQ(second.out.result.Session, first.out.result.Session);
        auto requests = server.modelRequests();
        ASSERT_EQ(requests.size(), 2u);
        auto texts = test::userTexts(requests[1]);
        EXPECT_THAT(texts, testing::Contains("remember the number 7"));
        EXPECT_EQ(texts.back(), "which number was it?");
    }
}

TEST(RealAgents, CancelDuringASlowStreamEndsTheToolAndItsChildren) {
    for (const auto& c : kTools) {
        SCOPED_TRACE(c.tool);
        modelServer server(wireOf(c.tool), {modelTurn::slow(100, std::chrono::milliseconds(100))});
        realAgentEnv env(c.tool, server);
        auto ctx = Context::background();
        std::vector<int> running;
        std::thread canceller([&] {
            for (int i = 0; i < 300 && server.modelRequests().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            running = env.processes();
            ctx.cancel();
        });
        auto b = backendByName(c.tool);
        ASSERT_TRUE(b);
        RunOutput out = (*b)->Run(ctx, {.prompt = "stream slowly", .cwd = env.repo().string()}, {}, nullptr);
        canceller.join();
        ASSERT_TRUE(out.err);
        EXPECT_FALSE(running.empty());
        EXPECT_EQ(server.modelRequests().size(), 1u);
        EXPECT_THAT(env.processes(), testing::IsEmpty());
    }
}

// An API error reaches the client as the tool's own words, never as the JSON
// the server or the tool wrote.
TEST(RealAgents, ApiErrorsAreTheToolsOwnText) {
    struct errorCase {
        std::string tool;
        modelTurn turn;
        std::string words;
    };
    const errorCase cases[] = {
        {"claude",
         modelTurn::error(401,
                          R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         "Invalid API key"},
        {"claude",
         modelTurn::error(500, R"({"type":"error","error":{"type":"api_error","message":"the model fell over"}})"),
         "API Error: 500 the model fell over"},
        {"codex",
         modelTurn::error(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"),
         "401 Unauthorized: Incorrect API key provided"},
        {"codex", modelTurn::error(500, R"({"error":{"message":"the model fell over","type":"server_error"}})"),
         "experiencing high demand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + std::to_string(c.turn.status));
        modelServer server(wireOf(c.tool), {c.turn});
        realAgentEnv env(c.tool, server);
        auto r = ask(c.tool, "hello", env.repo().string());
        ASSERT_TRUE(r.out.err);
        const std::string shown = r.out.result.Text + "\n" + r.out.err->message();
        EXPECT_THAT(shown, testing::HasSubstr(c.words));
        EXPECT_THAT(shown, testing::Not(testing::HasSubstr("{\"")));
        EXPECT_THAT(r.progress, testing::Not(testing::HasSubstr("{\"")));
        EXPECT_EQ(server.modelRequests().size(), 1u);
    }
}

// Every call of a traced run that named an address: the address as strace
// wrote it, and whether the call reached anyone.
struct tracedCall {
    std::string address;
    bool failed;
};
std::vector<tracedCall> callsIn(const std::string& trace) {
    std::vector<tracedCall> out;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        const std::string_view line(trace.data() + start, end - start);
        if (size_t at = line.find("sa_family="); at != std::string_view::npos) {
            const size_t close = line.find('}', at);
            // "= -1 ENOENT" and the like; a connect still in progress has
            // reached its listener as far as this test is concerned.
            const size_t result = line.rfind(" = ");
            const bool failed = result != std::string_view::npos && line.substr(result).starts_with(" = -1 ") &&
                                line.find("EINPROGRESS", result) == std::string_view::npos;
            out.push_back(
                {std::string(line.substr(at, close == std::string_view::npos ? std::string_view::npos : close - at)),
                 failed});
        }
        start = end + 1;
    }
    return out;
}

// Loopback, a local socket, netlink (the kernel itself: the C library asks it
// which addresses this machine has) or AF_UNSPEC (which undoes a datagram
// socket's connect). The name-service cache is local too but looks names up
// for its callers, so talking to it counts as a look-up; only trying and
// finding no cache there (the C library then reads its files or asks DNS,
// which the trace shows) is harmless.
bool loopbackOnly(const tracedCall& call) {
    const std::string& address = call.address;
    if (address.starts_with("sa_family=AF_NETLINK") || address.starts_with("sa_family=AF_UNSPEC")) return true;
    if (address.starts_with("sa_family=AF_UNIX")) return address.find("nscd") == std::string::npos || call.failed;
    for (std::string_view ok : {"inet_addr(\"127.0.0.1\")", "\"::1\"", "\"::ffff:127.0.0.1\""})
        if (address.find(ok) != std::string::npos) return address.find("htons(53)") == std::string::npos;
    return false;
}

// The judge of the trace, on lines strace wrote on the machines this ran on.
TEST(RealAgents, TracedCallsAreJudgedByWhereTheyWent) {
    struct lineCase {
        std::string line;
        bool local;
    };
    const lineCase cases[] = {
        {R"(12404 connect(53, {sa_family=AF_INET, sin_port=htons(41341), sin_addr=inet_addr("127.0.0.1")}, 16) = -1 EINPROGRESS (Operation now in progress))",
         true},
        {R"(13500 connect(3, {sa_family=AF_UNIX, sun_path="/var/run/nscd/socket"}, 110) = -1 ENOENT (No such file or directory))",
         true},
        {R"(13500 connect(3, {sa_family=AF_UNIX, sun_path="/var/run/nscd/socket"}, 110) = 0)", false},
        {R"(7 connect(9, {sa_family=AF_UNIX, sun_path="/tmp/x/sock"}, 110) = 0)", true},
        {R"(7 sendto(4, "\24\0", 20, 0, {sa_family=AF_NETLINK, nl_pid=0, nl_groups=00000000}, 12) = 20)", true},
        {R"(7 connect(5, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("127.0.0.53")}, 16) = 0)", false},
        {R"(7 connect(5, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("127.0.0.1")}, 16) = 0)", false},
        {R"(7 connect(5, {sa_family=AF_INET6, sin6_port=htons(443), sin6_addr=inet_pton(AF_INET6, "2606:4700::1")}, 28) = -1 ENETUNREACH)",
         false},
        {R"(7 connect(5, {sa_family=AF_INET, sin_port=htons(443), sin_addr=inet_addr("104.18.0.1")}, 16) = -1 EINPROGRESS)",
         false},
    };
    for (const auto& c : cases) {
        const auto calls = callsIn(c.line + "\n");
        ASSERT_EQ(calls.size(), 1u) << c.line;
        EXPECT_EQ(loopbackOnly(calls[0]), c.local) << c.line;
    }
}

// The lines of a trace that name an address, for a failure to show.
std::string addressLines(const std::string& trace) {
    std::string out;
    size_t start = 0;
    while (start < trace.size() && out.size() < 4000) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        if (trace.find("sa_family=", start) < end) out.append(trace, start, end - start + 1);
        start = end + 1;
    }
    return out.empty() ? "(no line of the trace names an address)\n" : out;
}

// Whether strace can follow a program here: ptrace may be refused (a
// container, a hardened kernel), and then nothing can be proven this way.
std::string straceRefusal(const std::filesystem::path& folder) {
    const auto out = folder / "probe.out";
    const std::string probe = "strace -f --seccomp-bpf -qq -e trace=connect -o '" + (folder / "probe.trace").string() +
                              "' true >'" + out.string() + "' 2>&1";
    if (std::system(probe.c_str()) == 0) return {};
    const std::string words = test::readFile(out);
    return words.empty() ? "strace failed without a word" : words;
}

// One question of each tool, traced: it reaches the model on loopback and
// nothing else, no name look-up included. Only the traced calls stop the
// tool (a filter in the kernel), or codex's threads make the run crawl.
TEST(RealAgents, ContactsNothingButTheModelOnLoopback) {
    for (const auto& c : kTools) {
        SCOPED_TRACE(c.tool);
        modelServer server(wireOf(c.tool), {modelTurn::text("hermetic")});
        realAgentEnv env(c.tool, server);
        if (auto refused = straceRefusal(env.home()); !refused.empty())
            GTEST_SKIP() << "strace cannot follow a program on this machine: " << refused;
        const auto bin = env.home() / "traced";
        const auto trace = env.home() / "connect.trace";
        test::writeFile(bin / c.tool,
                        "#!/bin/sh\nexec strace -f --seccomp-bpf -qq -e trace=connect,sendto,sendmsg -o '" +
                            trace.string() + "' '" + env.toolPath() + "' \"$@\"\n");
        std::filesystem::permissions(bin / c.tool, std::filesystem::perms::owner_all);
        test::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
        auto r = ask(c.tool, "anyone there?", env.repo().string());
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_EQ(r.out.result.Text, "hermetic");
        const std::string traced = test::readFile(trace);
        const auto calls = callsIn(traced);
        const std::string server_ = "htons(" + std::to_string(server.port()) + ")";
        EXPECT_TRUE(std::ranges::any_of(
            calls, [&](const tracedCall& c) { return c.address.find(server_) != std::string::npos; }))
            << "the trace saw no connection to the model on port " << server.port() << ":\n"
            << addressLines(traced);
        for (const auto& c : calls) EXPECT_TRUE(loopbackOnly(c)) << c.address << "\nin:\n" << addressLines(traced);
    }
}

// Nobody can approve on the home PC: what each tool refused is said in the
// answer, and nothing was changed.
TEST(RealAgents, RefusedToolUsesAreSaidInTheAnswer) {
    struct denialCase {
        std::string tool;
        std::vector<modelTurn> turns;
        std::string line;
    };
    const std::string patch = "*** Begin Patch\n*** Add File: hello.txt\n+hello\n*** End Patch\n";
    const denialCase cases[] = {
        {"claude",
         {modelTurn::tool({"Write", {{"file_path", "hello.txt"}, {"content", "hello"}}, ""}),
          modelTurn::tool({"Bash", {{"command", "touch made.txt"}}, ""}), modelTurn::text("done")},
         "done\n\nthe agent was not allowed to: write `hello.txt`, run `touch made.txt`"},
        // codex's app-server reports no item for a patch its read-only
        // sandbox refuses, so nothing names it; the model was told.
        {"codex", {modelTurn::tool({"apply_patch", Json::object(), patch}), modelTurn::text("done")}, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        modelServer server(wireOf(c.tool), c.turns);
        realAgentEnv env(c.tool, server);
        auto r = ask(c.tool, "make hello.txt", env.repo().string());
        ASSERT_FALSE(r.out.err) << r.out.err->message();
        EXPECT_EQ(r.out.result.Text, c.line);
        EXPECT_FALSE(std::filesystem::exists(env.repo() / "hello.txt"));
        EXPECT_FALSE(std::filesystem::exists(env.repo() / "made.txt"));
    }
}

// codex refuses a folder that is not a git repository unless the provider's
// setting lets it; the failure names that setting, not codex's own switch.
TEST(RealAgents, CodexOutsideAGitRepositoryOnlyWithTheSetting) {
    modelServer server(wire::responses, {modelTurn::text("worked outside git")});
    realAgentEnv env("codex", server);
    const auto folder = env.home() / "plain folder";
    std::filesystem::create_directories(folder);

    auto refused = backendByName("codex");
    ASSERT_TRUE(refused);
    RunOutput out = (*refused)->Run(Context::background(), {.prompt = "hello", .cwd = folder.string()}, {}, nullptr);
    ASSERT_TRUE(out.err);
    EXPECT_THAT(out.err->message(), testing::HasSubstr("\"let codex work in folders that are not git repositories\""));
    EXPECT_EQ(out.result.Text, "this folder is not inside a git repository");
    EXPECT_TRUE(server.modelRequests().empty());

    auto allowed = backendByName("codex", {.codexOutsideGit = true});
    ASSERT_TRUE(allowed);
    out = (*allowed)->Run(Context::background(), {.prompt = "hello", .cwd = folder.string()}, {}, nullptr);
    ASSERT_FALSE(out.err) << out.err->message();
    EXPECT_EQ(out.result.Text, "worked outside git");
}

}  // namespace
}  // namespace korvane
