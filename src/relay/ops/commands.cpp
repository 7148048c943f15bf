/*
 * Turns a command line into one operator command. parseArgs splits the arguments into words and
 * options, relayMain picks the command by its words, and onlyOptions refuses options that command
 * does not use. serve goes on through serveOptionsFrom to runServe; the mesh and device commands
 * open the store, do one operation and print the result; install-service writes a unit file. Apart
 * from serve, commands return a Status and leave it to relayMain to print the error and choose the
 * exit code.
 */
#include "relay/ops/commands.hpp"

#include <filesystem>
#include <map>
#include <optional>

#include "base/timefmt.hpp"
#include "platform/atomic_file.hpp"
#include "platform/self_path.hpp"
#include "protocol/bundle.hpp"
#include "relay/api/secrets.hpp"
#include "relay/ops/serve.hpp"
#include "relay/ops/service_unit.hpp"
#include "relay/ops/settings.hpp"

namespace korvane::relay {
namespace {

// Written by hand, so it has to be kept in step with the code: a new option also needs an entry in
// kValueOptions or kFlagOptions, a place in the onlyOptions list of each command that takes it,
// and code that reads it.
const char* const kUsage = R"(korvane-relay: the relay server that korvane devices meet on.

Usage:
  korvane-relay serve [options]            serve the relay API over HTTPS
  korvane-relay mesh create [options]      make a mesh; prints its id, its codes and their bundles: the
                                           clients' (pairing code) and the home PC's (agent code)
  korvane-relay mesh list [options]        list the meshes
  korvane-relay mesh rotate-code MESH_ID   give a mesh new codes, both of them (enrolled devices keep
                                           working); a mesh made before agent codes gets its first here
  korvane-relay device list [--mesh ID]    list devices, revoked ones included
  korvane-relay device revoke DEVICE_ID    revoke a device: its token stops working at once
  korvane-relay install-service [options]  write a hardened systemd unit for serve and print how to enable it

Options:
  --data DIR              data folder with the database and certificate (default ./korvane-relay-data)
  --store LOCATION        the database instead of the one in DIR: a PostgreSQL URL
                          (postgres://USER@HOST:PORT/DB, shared by several relays) or a SQLite file;
                          every command that opens the data takes it (the certificate stays in DIR)
  --addr HOST:PORT        serve: address to listen on (default 0.0.0.0:8788)
  --public-url URL        the https URL devices reach the relay at; remembered for bundles
                          (default: the one last given, else https://<this host's name>:8788)
  --cert FILE --key FILE  serve: the operator's PEM certificate and key, remembered for bundles;
                          without them a P-256 self-signed certificate is made once and kept in DIR
  --poll-wait D           serve: how long an agent's poll is held open (default 20s, at most 25s)
  --running-timeout D     serve: a handed-out job whose agent neither answers nor reports progress
                          for this long is queued once more, then fails (default 15m)
  --queued-timeout D      serve: a queued job nobody picked up fails after this (default 24h)
  --retention D           serve: finished jobs are deleted after this (default 168h)
  --sweep-interval D      serve: how often the expiry runs (default 1m)
  --max-queued-jobs N     serve: queued jobs per mesh before submissions get 429 (default 1000)
  --max-queued-per-device N
                          serve: queued jobs of one device before its submissions get 429
                          (default a tenth of --max-queued-jobs)
  --max-devices N         serve: live devices per mesh before joins are refused (default 64)
  --io-threads N          serve: threads that run the connections (default one per core, 2 to 16)
  --max-connections-per-address N
                          serve: open connections from one address (default 256); raise it for
                          many devices behind one NAT or a reverse proxy
  --no-web-client         serve: do not serve the web client at /app/ (it answers 404 there)
  --proxy-protocol        serve: every connection starts with a PROXY protocol header (v1 or v2)
                          from the TCP balancer in front, whose client address the relay then uses;
                          a connection without one is closed, so only the balancer may reach it
  --mesh ID               device list: only this mesh
  --unit-dir DIR          install-service: where the unit goes (default /etc/systemd/system); the data
                          folder must be directly under /var/lib (default /var/lib/korvane-relay)
  --pin cert|key          mesh create, rotate-code: what the bundle pins, the certificate (default) or
                          its public key (for a certificate that is renewed with the same key)

Durations are written like 500ms, 20s, 15m, 24h or 1h30m. Options take their value as the next
argument or after '='. Stop serve with SIGTERM or Ctrl-C; it finishes the requests in progress.
)";

// The command line after splitting. Options are kept by name without dashes; a flag is present
// with an empty value, so flags are tested with count and not by value. A repeated option keeps
// its last value.
struct parsedArgs {
    std::vector<std::string> words;
    std::map<std::string, std::string> opts;
    bool help = false;
};

// Options that take a value, for any command. parseArgs needs the list to know whether the next
// argument belongs to the option; which command may use it is decided later by onlyOptions.
const std::vector<std::string> kValueOptions = {"data",
                                                "store",
                                                "addr",
                                                "public-url",
                                                "cert",
                                                "key",
                                                "poll-wait",
                                                "running-timeout",
                                                "queued-timeout",
                                                "retention",
                                                "sweep-interval",
                                                "max-queued-jobs",
                                                "max-queued-per-device",
                                                "max-devices",
                                                "io-threads",
                                                "max-connections-per-address",
                                                "mesh",
                                                "pin",
                                                "unit-dir"};
// Options that take no value.
const std::vector<std::string> kFlagOptions = {"no-web-client", "proxy-protocol"};

// Goes through the arguments once, left to right, so words and options may be mixed: "mesh --data
// d create" gives the words mesh and create. It knows nothing of commands; it fails on an unknown
// option, a flag with a value, or a value option at the end with nothing after it.
Result<parsedArgs> parseArgs(const std::vector<std::string>& args) {
    parsedArgs p;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help" || a == "-help" || a == "help") {
            p.help = true;
            continue;
        }
        // A lone "-" counts as a word, and the size check also keeps a[1] below in range.
        if (a.size() < 2 || a[0] != '-') {
            p.words.push_back(a);
            continue;
        }
        // One dash works like two: -addr and --addr both give the name addr.
        std::string name = a.substr(a[1] == '-' ? 2 : 1);
        std::optional<std::string> value;
        // Only the first '=' splits, so a value may hold more of them: --store=a=b gives the name
        // store and the value a=b.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        bool flag = false;
        for (const auto& k : kFlagOptions) flag = flag || k == name;
        if (flag) {
            if (value) return fail(Error("option --" + name + " takes no value", errorKind::badCommandLine));
            p.opts[name] = "";
            continue;
        }
        bool known = false;
        for (const auto& k : kValueOptions) known = known || k == name;
        if (!known) return fail("unknown option " + a);
        if (!value) {
            if (i + 1 >= args.size())
                return fail(Error("option --" + name + " needs a value", errorKind::badCommandLine));
            // Taken as it stands, even if it begins with a dash, and skipped by the loop: after
            // --data, the argument -h is a folder name and not a request for help.
            value = args[++i];
        }
        p.opts[name] = *value;
    }
    return p;
}

// The default is for an option that was not given; one given with an empty value, as in --data=,
// comes back empty.
std::string opt(const parsedArgs& p, const std::string& name, const std::string& def = "") {
    auto it = p.opts.find(name);
    return it == p.opts.end() ? def : it->second;
}

// Only the options a command uses are accepted for it, so a misplaced one is
// reported instead of silently ignored.
Status onlyOptions(const parsedArgs& p, std::initializer_list<const char*> allowed) {
    for (const auto& [name, _] : p.opts) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || name == a;
        if (!ok) return fail(Error("option --" + name + " does not apply here", errorKind::badCommandLine));
    }
    return {};
}

// A decimal count, or nothing for anything else (a sign, a space, digits too many).
std::optional<int64_t> countOf(const std::string& v) {
    // Twelve digits are at most 999,999,999,999, so the sum below cannot overflow int64_t. Leading
    // zeros count towards the length.
    if (v.empty() || v.size() > 12) return std::nullopt;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Builds the options of serve on top of the defaults in serveOptions and checks ranges and
// combinations, so that runServe starts with values that passed. It stops at the first problem,
// and relayMain reports every failure from here as a usage error.
Result<serveOptions> serveOptionsFrom(const parsedArgs& p) {
    serveOptions o;
    o.addr = opt(p, "addr", o.addr);
    o.dataDir = opt(p, "data", kDefaultDataDir);
    o.storeLocation = opt(p, "store");
    o.publicURL = opt(p, "public-url");
    o.certPath = opt(p, "cert");
    o.keyPath = opt(p, "key");
    // Fails when exactly one of the two is given; neither is fine.
    if (o.certPath.empty() != o.keyPath.empty()) return fail("--cert and --key go together");
    // Called only for its check: a bad address is reported before anything is started, and o.addr
    // keeps the text as given.
    if (auto r = listenAddress(o.addr); !r) return fail(r.error());
    o.webClient = !p.opts.count("no-web-client");
    o.proxyProtocol = p.opts.count("proxy-protocol") > 0;
    // Each row ties an option to the field it sets. A field whose option is absent keeps its
    // default, and a new duration option needs a row here as well as its name in kValueOptions.
    struct period {
        const char* name;
        duration* into;
    } periods[] = {{"poll-wait", &o.limits.pollWait},
                   {"running-timeout", &o.limits.runningTimeout},
                   {"queued-timeout", &o.limits.queuedTimeout},
                   {"retention", &o.retention},
                   {"sweep-interval", &o.sweepInterval}};
    for (auto& pd : periods) {
        if (!p.opts.count(pd.name)) continue;
        auto d = parseDuration(opt(p, pd.name));
        if (!d) return failWrap(std::string("--") + pd.name + ": %w", d.error());
        *pd.into = *d;
    }
    // The client gives up on a request after 30 seconds.
    if (o.limits.pollWait > std::chrono::seconds(25)) return fail("--poll-wait may be at most 25s");
    // Also refuses zero, which would leave no pause between sweeps.
    if (o.sweepInterval < std::chrono::milliseconds(10)) return fail("--sweep-interval must be at least 10ms");
    // As above, with the inclusive range each count must lie in: --io-threads accepts 1 and 256
    // and refuses 0 and 257. The fields must be int64_t for the pointers to fit.
    struct count {
        const char* name;
        int64_t least;
        int64_t most;
        int64_t* into;
    } counts[] = {{"max-queued-jobs", 1, 100'000'000, &o.limits.maxQueuedJobs},
                  {"max-queued-per-device", 1, 100'000'000, &o.limits.maxQueuedPerDevice},
                  {"max-devices", 1, 100'000, &o.limits.maxDevices},
                  {"io-threads", 1, 256, &o.ioThreads},
                  {"max-connections-per-address", 1, 1'000'000, &o.perAddress}};
    for (auto& c : counts) {
        if (!p.opts.count(c.name)) continue;
        auto n = countOf(opt(p, c.name));
        if (!n) return fail(std::string("--") + c.name + ": not a count: " + opt(p, c.name));
        if (*n < c.least || *n > c.most)
            return fail(std::string("--") + c.name + " must be from " + std::to_string(c.least) + " to " +
                        std::to_string(c.most));
        *c.into = *n;
    }
    // Has to follow the loop, since it depends on the final --max-queued-jobs: 1000 gives 100 per
    // device, while 5 gives 0 after the division and is raised to 1.
    if (!p.opts.count("max-queued-per-device"))
        o.limits.maxQueuedPerDevice = std::max<int64_t>(1, o.limits.maxQueuedJobs / 10);
    // Catches a per-device limit given by hand, such as 80 with --max-queued-jobs 50. A derived
    // tenth passes, because the mesh limit is at least 1.
    if (o.limits.maxQueuedPerDevice > o.limits.maxQueuedJobs)
        return fail("--max-queued-per-device may be at most --max-queued-jobs (" +
                    std::to_string(o.limits.maxQueuedJobs) + ")");
    return o;
}

// Nanoseconds since the Unix epoch as text, cut to whole seconds: 1,500,000,000 is shown as second
// 1. Zero means it never happened and prints as a dash.
std::string stamp(int64_t nanos) { return nanos == 0 ? "-" : Time::fromUnix(nanos / 1'000'000'000).rfc3339(); }

// What a connection bundle carries besides the mesh id and the code.
struct bundleParts {
    std::string url;
    // The certificate's fingerprint or the pin of its public key, as --pin chose; from here on
    // both are handled alike.
    std::string fingerprint;
};

// The data folder's store and what its bundles carry, for the commands that
// print a mesh's bundles.
struct bundleSource {
    std::unique_ptr<relayStore> store;
    bundleParts parts;
};

// The store is opened first because both the URL and the certificate are resolved with its help,
// and the certificate also needs the URL. Each step returns its own error, and the store moves to
// the caller only when all have succeeded.
Result<bundleSource> openBundleSource(const parsedArgs& p) {
    const std::string dir = opt(p, "data", kDefaultDataDir);
    auto store = openDataDir(dir, opt(p, "store"));
    if (!store) return fail(store.error());
    auto url = resolvePublicURL(**store, opt(p, "public-url"));
    if (!url) return fail(url.error());
    const std::string form = opt(p, "pin", "cert");
    // Checked before the certificate is resolved, so a mistyped form stops the command at that
    // point. It is marked as a command line error, which makes the exit code 2.
    if (form != "cert" && form != "key")
        return fail(Error("--pin is cert or key, not " + form, errorKind::badCommandLine));
    auto cert = resolveCertificate(**store, dir, "", "", *url);
    if (!cert) return fail(cert.error());
    return bundleSource{std::move(*store), {*url, form == "key" ? cert->keyPin : cert->fingerprint}};
}

// A mesh's codes, new: the clients' pairing code and the owner's agent code,
// with the hashes that are all the relay keeps of them.
struct meshSecrets {
    std::string pairing;
    std::string agent;
    meshCodes hashes;
};

// The pairing code comes first because newAgentCode takes it as input. The hashes are filled in by
// position, pairing then agent, so their order must match the fields of meshCodes.
Result<meshSecrets> newMeshSecrets() {
    auto code = newPairingCode();
    if (!code) return fail(code.error());
    auto agent = newAgentCode(*code);
    if (!agent) return fail(agent.error());
    return meshSecrets{*code, *agent, {sha256(*code), sha256(*agent)}};
}

// Prints the codes in clear along with their bundles. The store was handed only the hashes, so an
// operator who loses this output has to rotate the codes. The two bundles differ in nothing but
// the code, and it is the code that decides whether a PC joins as a client or as the agent.
void printEnrolment(std::FILE* out, const bundleParts& parts, const std::string& meshID, const meshSecrets& codes) {
    ConnectionBundle clients{parts.url, meshID, codes.pairing, parts.fingerprint};
    ConnectionBundle home{parts.url, meshID, codes.agent, parts.fingerprint};
    std::fprintf(out, "mesh id:      %s\n", meshID.c_str());
    std::fprintf(out, "pairing code: %s\n", codes.pairing.c_str());
    std::fprintf(out, "agent code:   %s\n", codes.agent.c_str());
    std::fprintf(out, "server:       %s\n", parts.url.c_str());
    std::fprintf(out, "fingerprint:  %s\n", parts.fingerprint.c_str());
    std::fprintf(out, "bundle:       %s\n", clients.Encode().c_str());
    std::fprintf(out, "home bundle:  %s\n", home.Encode().c_str());
    std::fprintf(out,
                 "\nthe bundle and the pairing code let a PC join as a client only\n"
                 "the home bundle and the agent code enrol the home PC as the mesh's agent: give them to its owner "
                 "alone\n");
}

Status meshCreate(std::FILE* out, const parsedArgs& p) {
    if (auto r = onlyOptions(p, {"data", "store", "public-url", "pin"}); !r) return r;
    // Everything the bundle needs comes first, so a failure leaves no mesh behind.
    auto src = openBundleSource(p);
    if (!src) return fail(src.error());
    auto id = randomHexID(10);
    if (!id) return fail(id.error());
    auto codes = newMeshSecrets();
    if (!codes) return fail(codes.error());
    // The codes are printed only after the store has taken their hashes, so a failure here shows
    // no codes that would not work.
    if (auto r = src->store->createMesh(*id, codes->hashes, Time::now().unixNanos()); !r) return r;
    printEnrolment(out, src->parts, *id, *codes);
    return {};
}

// Both codes at once: a mesh made before agent codes gets its first one here.
Status meshRotate(std::FILE* out, const parsedArgs& p, const std::string& meshID) {
    if (auto r = onlyOptions(p, {"data", "store", "public-url", "pin"}); !r) return r;
    auto src = openBundleSource(p);
    if (!src) return fail(src.error());
    auto codes = newMeshSecrets();
    if (!codes) return fail(codes.error());
    // Two results in one: an error means the store failed, while false means there is no mesh with
    // this id. In both cases the new codes are dropped without being printed.
    auto found = src->store->setCodes(meshID, codes->hashes);
    if (!found) return fail(found.error());
    if (!*found) return fail("no mesh " + meshID);
    printEnrolment(out, src->parts, meshID, *codes);
    return {};
}

Status meshList(std::FILE* out, const parsedArgs& p) {
    if (auto r = onlyOptions(p, {"data", "store"}); !r) return r;
    auto store = openDataDir(opt(p, "data", kDefaultDataDir), opt(p, "store"));
    if (!store) return fail(store.error());
    auto list = (*store)->listMeshes();
    if (!list) return fail(list.error());
    // The widths here must match those of the rows below for the columns to line up. They are
    // minimums, so a longer value pushes its row out and is not cut.
    std::fprintf(out, "%-22s %-30s %8s %8s\n", "MESH ID", "CREATED", "DEVICES", "QUEUED");
    for (const auto& m : *list)
        std::fprintf(out, "%-22s %-30s %8lld %8lld\n", m.id.c_str(), stamp(m.createdAt).c_str(),
                     static_cast<long long>(m.liveDevices), static_cast<long long>(m.queuedJobs));
    return {};
}

Status deviceList(std::FILE* out, const parsedArgs& p) {
    if (auto r = onlyOptions(p, {"data", "store", "mesh"}); !r) return r;
    auto store = openDataDir(opt(p, "data", kDefaultDataDir), opt(p, "store"));
    if (!store) return fail(store.error());
    // The true asks for revoked devices too; the STATE column tells them apart by revokedAt.
    auto list = (*store)->listDevices(opt(p, "mesh"), true);
    if (!list) return fail(list.error());
    std::fprintf(out, "%-16s %-22s %-6s %-8s %-30s %-30s %s\n", "DEVICE ID", "MESH ID", "ROLE", "STATE", "LAST SEEN",
                 "NAME", "PLATFORM");
    for (const auto& d : *list)
        std::fprintf(out, "%-16s %-22s %-6s %-8s %-30s %-30s %s\n", d.id.c_str(), d.meshID.c_str(), d.role.c_str(),
                     d.revokedAt ? "revoked" : "live", stamp(d.lastSeen).c_str(), d.name.c_str(), d.platform.c_str());
    return {};
}

Status deviceRevoke(std::FILE* out, const parsedArgs& p, const std::string& id) {
    if (auto r = onlyOptions(p, {"data", "store"}); !r) return r;
    auto store = openDataDir(opt(p, "data", kDefaultDataDir), opt(p, "store"));
    if (!store) return fail(store.error());
    auto done = (*store)->revokeDevice(id, Time::now().unixNanos());
    if (!done) return fail(done.error());
    // The store answered without an error but found nothing to revoke, so the command fails and
    // does not claim success.
    if (!*done) return fail("no live device " + id);
    std::fprintf(out, "revoked %s\n", id.c_str());
    return {};
}

// Writes the unit and prints the remaining steps; it enables and starts nothing itself. The data
// folder defaults to kServiceDataDir and not to the relative folder of the other commands, since a
// service has no useful current folder. The program path is that of the running binary, so the
// unit starts the copy that wrote it.
Status installService(std::FILE* out, const parsedArgs& p) {
    if (auto r = onlyOptions(p, {"data", "addr", "public-url", "unit-dir"}); !r) return r;
    auto program = platform::selfPath();
    if (!program) return fail(program.error());
    serviceUnitOptions o{*program, opt(p, "data", kServiceDataDir), opt(p, "addr"), opt(p, "public-url")};
    auto text = serviceUnitText(o);
    // What serviceUnitText refuses comes from the options given, so the error is marked again as a
    // command line one and the exit code is 2.
    if (!text) return fail(Error(text.error().message(), errorKind::badCommandLine));
    const std::string dir = opt(p, "unit-dir", "/etc/systemd/system");
    const std::string path = dir + "/" + kServiceName + ".service";
    if (auto r = platform::writeFileAtomic(path, *text); !r) return failWrap("write " + path + ": %w", r.error());
    // systemd reads units as root, but tools that list them run as anyone.
    std::error_code ec;
    // The result is ignored: the unit is already in place, and root can read it with the narrower
    // mode too.
    std::filesystem::permissions(path, std::filesystem::perms(0644), ec);
    std::fprintf(out, "wrote %s\n\nenable and start it:\n", path.c_str());
    std::fprintf(out, "  sudo systemctl daemon-reload\n");
    std::fprintf(out, "  sudo systemctl enable --now %s\n", kServiceName);
    std::fprintf(out, "  systemctl status %s\n", kServiceName);
    std::fprintf(out, "\noperator commands run as the service's user, so its files stay its own:\n");
    std::fprintf(out, "  %s\n", asServiceUser(o, {"mesh", "create"}).c_str());
    std::fprintf(out, "  %s\n", asServiceUser(o, {"device", "list"}).c_str());
    return {};
}

}  // namespace

// Runs one command and returns the exit code: 0 for success or help, 2 for a command line that is
// wrong, 1 for a command that failed; serve returns what runServe gives. Results go to out and
// errors to err, so output can be piped without messages mixed in.
int relayMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    auto usageError = [&](const std::string& msg) {
        std::fprintf(err, "korvane-relay: %s\nRun korvane-relay --help for the usage.\n", msg.c_str());
        return 2;
    };
    auto p = parseArgs(args);
    if (!p) return usageError(p.error().message());
    // Help wins over the command and its options, wherever it stands, but only once parsing has
    // succeeded: an unknown option next to --help is still an error.
    if (p->help) {
        std::fputs(kUsage, out);
        return 0;
    }
    const auto& w = p->words;
    if (w.empty()) return usageError("a command is required (serve, mesh, device)");

    auto wantWords = [&](size_t n) { return w.size() == n; };
    // Stays empty until a command matches, which keeps "no such command" apart from "the command
    // failed".
    std::optional<Status> result;
    // serve leaves from inside this branch because runServe yields an exit code and not a Status.
    if (w[0] == "serve" && wantWords(1)) {
        if (auto r = onlyOptions(
                *p, {"data", "store", "addr", "public-url", "cert", "key", "poll-wait", "running-timeout",
                     "queued-timeout", "retention", "sweep-interval", "max-queued-jobs", "max-queued-per-device",
                     "max-devices", "io-threads", "max-connections-per-address", "no-web-client", "proxy-protocol"});
            !r)
            return usageError(r.error().message());
        auto o = serveOptionsFrom(*p);
        if (!o) return usageError(o.error().message());
        return runServe(*o, out);
    }
    // The number of words must fit as well. "mesh rotate-code" without an id matches nothing,
    // leaves result empty and is reported below as an unknown command.
    if (w[0] == "mesh" && w.size() >= 2) {
        if (w[1] == "create" && wantWords(2)) result = meshCreate(out, *p);
        if (w[1] == "list" && wantWords(2)) result = meshList(out, *p);
        if (w[1] == "rotate-code" && wantWords(3)) result = meshRotate(out, *p, w[2]);
    } else if (w[0] == "install-service" && wantWords(1)) {
        result = installService(out, *p);
    } else if (w[0] == "device" && w.size() >= 2) {
        if (w[1] == "list" && wantWords(2)) result = deviceList(out, *p);
        if (w[1] == "revoke" && wantWords(3)) result = deviceRevoke(out, *p, w[2]);
    }
    if (!result)
        return usageError("unknown command: " + [&] {
            // Joins the words with single spaces, so the message shows the whole command as it was
            // understood, without its options.
            std::string s;
            for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
            return s;
        }());
    if (!*result) {
        std::fprintf(err, "korvane-relay: %s\n", result->error().message().c_str());
        // A mistake in the options found inside a command gives the same code as one found by
        // usageError, so scripts can tell wrong usage from a failed operation.
        return result->error().kind() == errorKind::badCommandLine ? 2 : 1;
    }
    return 0;
}

}  // namespace korvane::relay
