/*
 * Remembers the nonces of accepted jobs, so that the same signed job is refused a second time.
 * open() loads the file into seen_ and floor_, merges what the configuration held and rewrites the
 * file when needed; record() then checks a job against both and saves its nonce before it reports
 * success. Memory stays bounded by dropping nonces past the trust window and, over the size limit,
 * by raising floor_, which refuses whatever that step dropped. The public methods take mu_, the
 * Locked helpers rely on it being held, and an empty path skips all file work.
 */
#include "app/home/nonce_store.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/core/config.hpp"
#include "app/trust/rules.hpp"
#include "base/fspath.hpp"
#include "base/strings.hpp"
#include "base/timefmt.hpp"
#include "platform/atomic_file.hpp"
#include "platform/read_file.hpp"

namespace korvane {
namespace {

constexpr std::string_view kFloor = "floor ";
constexpr size_t kMaxNonceLength = 128;
// The file is written whole again once it holds this many lines more than
// the store keeps (nonces that left the window, a floor raised).
constexpr size_t kCompactSlack = 1024;

// Nonces are Base64; anything else could break the file's lines.
bool plainNonce(std::string_view n) {
    if (n.empty() || n.size() > kMaxNonceLength) return false;
    // Space and newline are outside this set, which is what lets open() split a line at its first
    // space and at its end.
    return std::ranges::all_of(n, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=' || c == '-' || c == '_';
    });
}

std::optional<int64_t> number(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that does not fit, so the end check refuses "12x"; a
    // value too large for int64_t comes back in ec.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::string line(const std::string& nonce, int64_t t) { return std::to_string(t) + " " + nonce + "\n"; }

}  // namespace

std::string noncesPathFor(const std::string& cfgPath) { return besideConfig(cfgPath, "nonces.txt"); }

nonceStore::nonceStore(std::string path) : path_(std::move(path)) {}

nonceStore::opened nonceStore::open(const std::vector<seenNonce>& legacy, int64_t legacyFloor, int64_t now) {
    std::lock_guard lk(mu_);
    opened out;
    if (!path_.empty()) {
        auto text = platform::readWholeFile(path_);
        std::string problem;
        if (!text) {
            // Only an error is a problem. A read that succeeds with an empty optional leaves the
            // store empty and sets nothing aside.
            problem = text.error().message();
        } else if (*text) {
            std::string_view rest = **text;
            while (!rest.empty() && problem.empty()) {
                auto nl = rest.find('\n');
                if (nl == std::string_view::npos) {
                    // An append cut short by a crash: that job never ran.
                    rewrite_ = true;
                    break;
                }
                std::string_view l = rest.substr(0, nl);
                rest.remove_prefix(nl + 1);
                ++fileLines_;
                if (l.starts_with(kFloor)) {
                    // With max, several floor lines can only raise the limit, whatever their
                    // order.
                    if (auto f = number(l.substr(kFloor.size()))) floor_ = std::max(floor_, *f);
                    else problem = "a bad line";
                    continue;
                }
                // A line without a space gives no time and an empty nonce, so it fails the test
                // below. A nonce that appears twice takes the time of its last line.
                auto sp = l.find(' ');
                auto t = sp == std::string_view::npos ? std::nullopt : number(l.substr(0, sp));
                std::string_view n = sp == std::string_view::npos ? std::string_view() : l.substr(sp + 1);
                if (!t || !plainNonce(n)) problem = "a bad line";
                else seen_[std::string(n)] = *t;
            }
        }
        if (!problem.empty()) {
            // What it held is unknown: no job signed until now runs.
            seen_.clear();
            // record() refuses signedAt <= floor_, so a job signed in this very second is refused
            // too.
            floor_ = std::max(floor_, now);
            rewrite_ = true;
            std::string aside = path_ + ".broken-" + std::to_string(Time::now().unixSeconds());
            std::error_code ec;
            // This overload reports failure in ec instead of throwing. The note then leaves out
            // the new name, and the rewrite below goes to path_ all the same.
            std::filesystem::rename(toPath(path_), toPath(aside), ec);
            out.notes.push_back("the nonces of jobs already run (" + path_ + ") could not be read (" + problem + ")" +
                                (ec ? std::string() : "; set aside as " + aside) +
                                ": jobs signed before now are refused");
        }
    }
    // emplace leaves an existing entry alone, so a time read from the file wins over the
    // configuration's.
    for (const auto& s : legacy)
        if (plainNonce(s.Nonce)) seen_.emplace(s.Nonce, s.Time);
    floor_ = std::max(floor_, legacyFloor);
    // Counted after the merge, so that a difference shows only what forgetOldLocked() dropped.
    const size_t before = seen_.size();
    forgetOldLocked(now);
    const bool needed = rewrite_ || !legacy.empty() || legacyFloor != 0 || seen_.size() != before;
    if (!path_.empty() && needed) {
        if (auto w = rewriteLocked(); !w) {
            // Returning here leaves migrated false, and the caller then keeps the nonces in the
            // configuration.
            out.notes.push_back("cannot write the nonces of jobs already run: " + w.error().message());
            return out;
        }
    }
    out.migrated = !path_.empty() && (!legacy.empty() || legacyFloor != 0);
    return out;
}

Status nonceStore::record(const std::string& nonce, int64_t signedAt, int64_t now) {
    std::lock_guard lk(mu_);
    if (!plainNonce(nonce)) return fail(Error("the job's nonce is malformed", errorKind::conflict));
    // Nonces dropped for size are no longer in seen_, so the lookup alone would let them through.
    // With floor_ at 500, a job signed at 500 is refused here and one signed at 501 goes on to the
    // lookup.
    if (signedAt <= floor_) return fail(Error("signed too long ago", errorKind::conflict));
    if (seen_.contains(nonce)) return fail(Error("a replay of a job already run", errorKind::conflict));
    seen_[nonce] = signedAt;
    forgetOldLocked(now);
    if (path_.empty()) return {};
    // With 10 nonces kept, the file is rewritten once it has 1034 lines. A rewrite takes its lines
    // from seen_, which must therefore hold the new nonce by now; no append follows it.
    const bool whole = rewrite_ || fileLines_ >= seen_.size() + kCompactSlack;
    Status saved = whole ? rewriteLocked() : platform::appendFileDurably(path_, line(nonce, signedAt));
    if (!saved) {
        // Left in, it would make another try of the same job look like a replay.
        seen_.erase(nonce);  // it never ran
        // A failed append may have left part of a line.
        rewrite_ = true;
        return failWrap("the job's nonce could not be saved: %w", saved.error());
    }
    // rewriteLocked() sets the count itself, so only an append adds to it.
    if (!whole) ++fileLines_;
    return {};
}

Status nonceStore::rewriteLocked() {
    std::vector<std::pair<int64_t, const std::string*>> order;
    order.reserve(seen_.size());
    // The pointers spare copying the nonces and stay valid because seen_ does not change while mu_
    // is held.
    for (const auto& [n, t] : seen_) order.emplace_back(t, &n);
    std::ranges::sort(order);
    std::string text;
    if (floor_ != 0) text += std::string(kFloor) + std::to_string(floor_) + "\n";
    for (const auto& [t, n] : order) text += line(*n, t);
    if (auto folder = fromPath(toPath(path_).parent_path()); !folder.empty())
        if (auto made = platform::createFolderChain(folder); !made) return made;
    // A failed write returns before the two fields below change, so a rewrite that was due stays
    // due.
    if (auto w = platform::writeFileAtomic(path_, text); !w) return w;
    fileLines_ = order.size() + (floor_ != 0 ? 1 : 0);
    rewrite_ = false;
    return {};
}

// Drops by age first, then by count; only the second step raises floor_. A clock set back also
// starts a sweep, since otherwise none would run until it had caught up with sweptAt_.
void nonceStore::forgetOldLocked(int64_t now) {
    // A sweep a minute is enough: what is kept a little longer is refused all the same.
    if (now - sweptAt_ >= 60 || now < sweptAt_) {
        const int64_t oldest = now - trustWindowSeconds - trustClockSkew;
        std::erase_if(seen_, [&](const auto& s) { return s.second < oldest; });
        sweptAt_ = now;
    }
    if (seen_.size() <= maxSeenNonces) return;
    std::vector<int64_t> times;
    times.reserve(seen_.size());
    for (const auto& [n, t] : seen_) times.push_back(t);
    // At least 1 here, so drop - 1 is a valid index. With a limit of 3 and times 10, 20, 20, 30,
    // 40, drop is 2 and the second smallest time, 20, becomes the floor. All three entries up to
    // 20 then go, one more than needed, because the floor cannot tell equal times apart.
    const size_t drop = seen_.size() - maxSeenNonces;
    std::ranges::nth_element(times, times.begin() + static_cast<std::ptrdiff_t>(drop - 1));
    floor_ = std::max(floor_, times[drop - 1]);
    std::erase_if(seen_, [&](const auto& s) { return s.second <= floor_; });
}

size_t nonceStore::size() {
    std::lock_guard lk(mu_);
    return seen_.size();
}

int64_t nonceStore::floor() {
    std::lock_guard lk(mu_);
    return floor_;
}

}  // namespace korvane
