// A job's and a device's columns as every store names and reads them: one
// list and one reader for any row that gives its columns by index
// (`text`, `integer`, `real`, `blob`), SQLite's statements and PostgreSQL's
// rows alike.
#pragma once

#include <cstdint>

#include "base/timefmt.hpp"
#include "relay/store/device_features.hpp"
#include "relay/store/store.hpp"

namespace korvane::relay {

inline constexpr const char* kJobColumns =
    "id, mesh_id, from_device_id, from_public_key, target_device_id, assigned_device_id, prompt, backend, cwd,"
    " prompt_encrypted, status, output, output_encrypted, error, input_tokens, output_tokens, tokens_estimated,"
    " cost_usd, created_at, finished_at, session, answer_session, ended_by_relay";

inline constexpr const char* kDeviceColumns =
    "id, mesh_id, name, role, platform, public_key, token_hash, created_at, last_seen, revoked_at, features, last_poll";

inline Time timeOfNanos(int64_t nanos) { return nanos == 0 ? Time() : Time::fromUnixNanos(nanos, 0); }

// A row of kJobColumns.
template <class Row>
jobRecord readJob(const Row& st) {
    jobRecord r;
    Job& j = r.job;
    j.ID = st.text(0);
    j.MeshID = st.text(1);
    j.FromDeviceID = st.text(2);
    j.FromPublicKey = st.text(3);
    r.targetDeviceID = st.text(4);
    r.assignedDeviceID = st.text(5);
    j.Prompt = st.text(6);
    j.Backend = st.text(7);
    j.Cwd = st.text(8);
    r.promptEncrypted = st.integer(9) != 0;
    j.Status = jobStatusFromText(st.text(10));
    j.Output = st.text(11);
    // A client reads `encrypted` of a finished job as "the output is sealed";
    // an answer can be sealed although the prompt was not.
    j.Encrypted = r.promptEncrypted || st.integer(12) != 0;
    j.Error = st.text(13);
    j.Used.InputTokens = st.integer(14);
    j.Used.OutputTokens = st.integer(15);
    j.Used.TokensEstimated = st.integer(16) != 0;
    j.Used.CostUSD = st.real(17);
    j.CreatedAt = timeOfNanos(st.integer(18));
    j.FinishedAt = timeOfNanos(st.integer(19));
    j.Session = st.text(20);
    j.AnswerSession = st.text(21);
    if (st.integer(22) != 0) j.EndedBy = endedByRelay;
    return r;
}

// A row of kDeviceColumns.
template <class Row>
deviceRecord readDevice(const Row& st) {
    deviceRecord d;
    d.id = st.text(0);
    d.meshID = st.text(1);
    d.name = st.text(2);
    d.role = st.text(3);
    d.platform = st.text(4);
    d.publicKey = st.text(5);
    d.tokenHash = st.blob(6);
    d.createdAt = st.integer(7);
    d.lastSeen = st.integer(8);
    d.revokedAt = st.integer(9);
    d.features = splitFeatures(st.text(10));
    d.lastPoll = st.integer(11);
    return d;
}

}  // namespace korvane::relay
