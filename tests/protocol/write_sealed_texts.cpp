// Writes texts sealed by this build for the other build's tests to open
// (tools/gen_cross_sealed runs it from both builds). Not a test.
//
//   korvane_write_sealed_texts VECTORS_JSON OUT_JSON
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "protocol/crypto.hpp"

int main(int argc, char** argv) {
    using nlohmann::json;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VECTORS_JSON OUT_JSON\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    constexpr size_t recipient = 3;
    const std::string pub = json::parse(text.str())["keys"][recipient]["public"].get<std::string>();

    std::string big;
    for (size_t i = 0; big.size() < 65536; i++) big += "line " + std::to_string(i) + ": ünïcødé ✓\n";
    big.resize(65536);  // may cut a character: the bytes are what counts
    const std::string texts[] = {"", "hello from the other side", "Grüße 日本語 🚀", std::string("\0\xff\xfe", 3), big};
    json doc = {{"written_by",
#ifdef _WIN32
                 "windows"
#else
                 "linux"
#endif
                },
                {"recipient", recipient},
                {"texts", json::array()}};
    for (const auto& t : texts) {
        auto sealed = korvane::EncryptFor(pub, t);
        if (!sealed) {
            std::fprintf(stderr, "seal: %s\n", sealed.error().message().c_str());
            return 1;
        }
        doc["texts"].push_back({{"plaintext_b64", korvane::base64Encode(t)}, {"sealed", *sealed}});
    }
    std::ofstream(argv[2], std::ios::binary) << doc.dump(1) << "\n";
    return 0;
}
