// Throughput of EncryptFor and DecryptWith against the bare cost of the
// primitives they are made of, done straight on OpenSSL with every algorithm
// object fetched up front and every buffer allocated up front: one key
// generation, one ECDH, HKDF-SHA256, AES-256-GCM and Base64 over the message.
// After the usual table it prints, per size, each operation's ratio to that
// baseline (target: at most 1.25). On a shared machine run it as
//   crypto_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "protocol/crypto.hpp"

namespace {

const int64_t kSizes[] = {0, 1 << 10, 64 << 10, 1 << 20};

std::string textOf(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

void die(const char* what) {
    std::fprintf(stderr, "crypto_bench: %s failed\n", what);
    std::exit(1);
}

struct Keys {
    std::string priv, pub;
};

const Keys& keys() {
    static const Keys k = [] {
        Keys k;
        k.priv = korvane::GeneratePrivateKey().value();
        k.pub = korvane::PublicKeyFor(k.priv).value();
        return k;
    }();
    return k;
}

void BM_EncryptFor(benchmark::State& state) {
    const std::string text = textOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto sealed = korvane::EncryptFor(keys().pub, text);
        if (!sealed) die("EncryptFor");
        benchmark::DoNotOptimize(sealed->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_DecryptWith(benchmark::State& state) {
    const std::string text = textOf(static_cast<size_t>(state.range(0)));
    const std::string sealed = korvane::EncryptFor(keys().pub, text).value();
    for (auto _ : state) {
        auto plain = korvane::DecryptWith(keys().priv, sealed);
        if (!plain || plain->size() != text.size()) die("DecryptWith");
        benchmark::DoNotOptimize(plain->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The primitives alone.
void BM_Baseline(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string text = textOf(n);

    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    BN_CTX* bn = BN_CTX_new();
    BIGNUM* k = BN_new();
    BIGNUM* x = BN_new();
    EC_POINT* eph = EC_POINT_new(group);
    EC_POINT* peer = EC_POINT_new(group);
    EC_POINT* shared = EC_POINT_new(group);
    if (!group || !gcm || !hkdf || !bn || !k || !x || !eph || !peer || !shared) die("baseline setup");
    {
        unsigned char pub[65];
        EVP_DecodeBlock(pub, reinterpret_cast<const unsigned char*>(keys().pub.data()), 88);
        if (!EC_POINT_oct2point(group, peer, pub, 65, bn)) die("baseline peer");
    }
    std::vector<unsigned char> msg(93 + n);
    std::vector<char> b64(4 * ((msg.size() + 2) / 3) + 1);
    unsigned char secret[32], key[32];
    char info[] = "korvane-e2e-v1";

    for (auto _ : state) {
        // Key generation.
        if (!BN_priv_rand_range(k, EC_GROUP_get0_order(group)) || !EC_POINT_mul(group, eph, k, nullptr, nullptr, bn) ||
            EC_POINT_point2oct(group, eph, POINT_CONVERSION_UNCOMPRESSED, msg.data(), 65, bn) != 65)
            die("baseline keygen");
        // ECDH.
        if (!EC_POINT_mul(group, shared, nullptr, peer, k, bn) ||
            !EC_POINT_get_affine_coordinates(group, shared, x, nullptr, bn) || BN_bn2binpad(x, secret, 32) != 32)
            die("baseline ecdh");
        // HKDF-SHA256.
        EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(hkdf);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret, 32),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
            OSSL_PARAM_construct_end(),
        };
        if (!kctx || EVP_KDF_derive(kctx, key, 32, params) != 1) die("baseline hkdf");
        EVP_KDF_CTX_free(kctx);
        // AES-256-GCM.
        unsigned char* nonce = msg.data() + 65;
        if (RAND_bytes(nonce, 12) != 1) die("baseline nonce");
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int len = 0;
        if (!c || EVP_EncryptInit_ex2(c, gcm, key, nonce, nullptr) != 1 ||
            EVP_EncryptUpdate(c, msg.data() + 77, &len, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(c, msg.data() + 77 + n, &len) != 1 ||
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, msg.data() + 77 + n) != 1)
            die("baseline gcm");
        EVP_CIPHER_CTX_free(c);
        // Base64.
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), msg.data(), static_cast<int>(msg.size()));
        benchmark::DoNotOptimize(b64.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));

    EC_POINT_free(shared);
    EC_POINT_free(peer);
    EC_POINT_free(eph);
    BN_free(x);
    BN_free(k);
    BN_CTX_free(bn);
    EVP_KDF_free(hkdf);
    EVP_CIPHER_free(gcm);
    EC_GROUP_free(group);
}

// Each size's three benchmarks run one after another, so that a change in
// the machine's load during the run shifts an operation and its baseline
// alike. With repetitions, --benchmark_enable_random_interleaving=true mixes
// them further.
void registerAll() {
    for (int64_t n : kSizes) {
        for (auto* b : {benchmark::RegisterBenchmark("BM_EncryptFor", BM_EncryptFor),
                        benchmark::RegisterBenchmark("BM_DecryptWith", BM_DecryptWith),
                        benchmark::RegisterBenchmark("BM_Baseline", BM_Baseline)})
            b->Arg(n)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
    }
}

// Keeps each benchmark's CPU time per iteration so that the ratios can be
// printed at the end: of the single run, or, with repetitions, of their
// median and of their minimum (the run least disturbed by other work on a
// shared machine). CPU time, since wall time also counts other processes.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // statistic ("run", "median", "min") -> benchmark name -> ns per iteration
    std::map<std::string, std::map<std::string, double>> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.iterations <= 0) continue;
            const double perIter = r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e9;
            if (r.run_type == Run::RT_Iteration) times["run"][r.run_name.str()] = perIter;
            if (r.run_type == Run::RT_Aggregate) times[r.aggregate_name][r.run_name.str()] = perIter;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printRatios(const char* title, const std::map<std::string, double>& t) {
    std::printf("\n%s: CPU time per operation in microseconds, and ratio to the baseline\n", title);
    std::printf("%10s %12s %12s %12s %9s %9s\n", "bytes", "EncryptFor", "DecryptWith", "baseline", "enc/base",
                "dec/base");
    for (int64_t n : kSizes) {
        const std::string arg = std::string("/").append(std::to_string(n));
        auto find = [&](const char* name) {
            auto it = t.find(std::string(name) + arg);
            return it == t.end() ? 0.0 : it->second;
        };
        const double enc = find("BM_EncryptFor"), dec = find("BM_DecryptWith"), base = find("BM_Baseline");
        if (base <= 0 || enc <= 0 || dec <= 0) continue;
        std::printf("%10lld %12.1f %12.1f %12.1f %9.2f %9.2f\n", static_cast<long long>(n), enc / 1e3, dec / 1e3,
                    base / 1e3, enc / base, dec / base);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (reporter.times.contains("median")) {
        printRatios("median of the repetitions", reporter.times["median"]);
        printRatios("minimum of the repetitions", reporter.times["min"]);
    } else {
        printRatios("single run", reporter.times["run"]);
    }
    return 0;
}
