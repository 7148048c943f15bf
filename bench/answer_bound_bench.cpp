// What a hostile relay's endless answer costs the home PC: a real HTTPS
// server answers every poll with a body that does not end (up to
// --stream-mib, 1.5 GiB by default), and the relay client polls it. Prints
// the process's peak resident memory before and after, and how much the
// server got rid of per poll.
#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/client.hpp"
#include "protocol/crypto.hpp"
#include "testlib/tls.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using test::errorOf;
long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int run(uint64_t streamBytes, int polls) {
    std::atomic<uint64_t> sent{0};
    test::recordingServer s([&](const httplib::Request&, httplib::Response& res) {
        auto mine = std::make_shared<uint64_t>(0);
        res.set_chunked_content_provider("application/json", [&, mine](size_t, httplib::DataSink& sink) {
            static const std::string block(64 << 10, 'x');
            if (*mine == 0 && !sink.write("{\"prompt\":\"", 11)) return false;
            if (*mine >= streamBytes) {
                sink.done();
                return true;
            }
            if (!sink.write(block.data(), block.size())) return false;
            *mine += block.size();
            sent += block.size();
            return true;
        });
    });
    Client c;
    c.BaseURL = s.url();
    c.MeshID = "mesh";
    c.DeviceID = "agent";
    c.CertFingerprint = CertFingerprintSHA256(s.cert().der);
    const long before = peakKiB();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < polls; ++i) {
        auto r = c.PollJob();
        if (i == 0) std::printf("poll: %s\n", errorOf(r) ? errorOf(r)->message().c_str() : "a job (?)");
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long after = peakKiB();
    std::printf("answer offered per poll: %.0f MiB; polls: %d in %.2f s\n", double(streamBytes) / (1 << 20), polls,
                secs);
    std::printf("sent by the server per poll: %.1f MiB\n", double(sent.load()) / polls / (1 << 20));
    std::printf("peak resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB)\n", before / 1024.0, after / 1024.0,
                (after - before) / 1024.0);
    return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
    uint64_t mib = 1536;
    int polls = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stream-mib")) mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--polls")) polls = std::atoi(argv[i + 1]);
    }
    return korvane::run(mib << 20, polls);
}
