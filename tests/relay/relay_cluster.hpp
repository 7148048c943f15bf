// Real korvane-relay processes over one store: `pgRelays` relays over one
// PostgreSQL database of the test program's own (each on a port and with a
// data folder of its own, as on machines of their own), or with none, one
// relay on its SQLite file. All present one certificate, as behind a
// balancer that passes TLS through; meshes are made by the operator command
// against the same store.
#pragma once

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pin.hpp"
#include "protocol/transport.hpp"
#include "relay/relay_process.hpp"
#include "testlib/pg_server.hpp"
#include "testlib/testlib.hpp"
#include "testlib/tls.hpp"

namespace korvane::test {

// A transport of its own for `c`, pinned as it is: each device is a process
// of its own in real use, with its own kept connections.
inline std::shared_ptr<httpTransport> ownTransport(const Client& c) {
    transportOptions opts;
    opts.pin = parsePin(c.CertFingerprint);
    return makeCurlTransport(std::move(opts));
}

class relayCluster {
public:
    relayCluster(size_t pgRelays, std::vector<std::string> extra) : extra_(std::move(extra)) {
        if (pgRelays > 0) store_ = {"--store", pgServer::shared().freshDatabase()};
        // The operator's folder holds the certificate every relay is given,
        // so the bundles mesh create prints pin it.
        std::filesystem::create_directories(dir("ops"));
        testCert cert = makeSelfSignedCert({"localhost"});
        writeFile(dir("ops") + "/cert.pem", cert.certPEM);
        writeFile(dir("ops") + "/key.pem", cert.keyPEM);
        ports_.resize(std::max<size_t>(1, pgRelays));
        for (int& p : ports_) p = freePort();
        mesh_ = newMesh();
        relays_.resize(ports_.size());
        for (size_t i = 0; i < relays_.size(); ++i) start(i);
    }

    size_t size() const { return relays_.size(); }
    relayProcess& relay(size_t i) { return *relays_.at(i); }
    int port(size_t i) const { return ports_.at(i); }
    std::string url(size_t i) const { return "https://127.0.0.1:" + std::to_string(ports_.at(i)); }
    // The PostgreSQL URL; "" on SQLite.
    std::string store() const { return store_.empty() ? "" : store_.back(); }
    // The mesh made first.
    const meshInfo& mesh() const { return mesh_; }
    meshInfo newMesh() { return createMesh(dir("ops"), url(0), tmp_.path().string(), store_); }

    // (Re)starts relay `i` on its port, on `storeURL` when given (the same
    // database as another role, say).
    void start(size_t i, const std::string& storeURL = "") {
        // On SQLite the relay serves the operator's folder itself.
        std::string data = store_.empty() ? dir("ops") : dir("relay" + std::to_string(i));
        std::filesystem::create_directories(data);
        std::vector<std::string> args{"--cert", dir("ops") + "/cert.pem", "--key", dir("ops") + "/key.pem"};
        if (!storeURL.empty()) args.insert(args.end(), {"--store", storeURL});
        else args.insert(args.end(), store_.begin(), store_.end());
        args.insert(args.end(), extra_.begin(), extra_.end());
        relays_.at(i) = std::make_unique<relayProcess>(data, ports_.at(i), args);
    }
    // SIGKILL of relay `i`: a crashed machine, nothing flushed or answered.
    void kill9(size_t i) {
        ::kill(relays_.at(i)->pid(), SIGKILL);
        relays_.at(i)->stop();  // reaps it
    }
    bool alive(size_t i) const { return relays_.at(i)->pid() > 0 && ::kill(relays_.at(i)->pid(), 0) == 0; }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        for (const auto& r : relays_) out.push_back(r->pid());
        return out;
    }

    // No identity yet, speaking to relay `i` for the mesh of `bundle`.
    Client unenrolled(size_t i, const std::string& bundle) const {
        auto [b, ok] = DecodeBundle(bundle);
        if (!ok) throw std::runtime_error("not a bundle: " + bundle);
        Client c;
        c.BaseURL = url(i);
        c.MeshID = b.MeshID;
        c.CertFingerprint = b.CertFingerprint;
        return c;
    }
    // A device enrolled through `bundle`, its requests going to relay `i`.
    Client enrolOn(size_t i, const std::string& bundle, const std::string& role, const std::string& name) const {
        return through(i, enrol(bundle, role, name));
    }
    // The same identity speaking to relay `i`.
    Client through(size_t i, Client c) const {
        c.BaseURL = url(i);
        return c;
    }
    // A query's output from the PostgreSQL database, one row a line.
    std::string value(const std::string& sql) const {
        const std::string url = store();
        return std::string(trimSpace(pgServer::shared().psql(url.substr(url.rfind('/') + 1), sql)));
    }

private:
    std::string dir(const std::string& name) const { return (tmp_.path() / name).string(); }

    TempDir tmp_;
    std::vector<std::string> store_;  // --store URL, or nothing for SQLite
    std::vector<std::string> extra_;
    std::vector<int> ports_;
    meshInfo mesh_;
    std::vector<std::unique_ptr<relayProcess>> relays_;
};

}  // namespace korvane::test
