// A client's decision on a request of its home PC's agent.
#include "app/client/requests.hpp"
#include "app/trust/rules.hpp"
#include "base/strings.hpp"

namespace korvane {

Status clientRequests::decideApproval(const std::string& jobID, const std::string& requestID,
                                      const approvalDecision& d) {
    auto enrolled = enrolledClient();
    const std::string homeSeal = parts_.config.read([](const appConfig& c) { return c.Trust.HomeSealKey; });
    std::string nonce, what;
    bool open = false;
    {
        std::lock_guard lk(mu_);
        if (auto it = sentNonces_.find(jobID); it != sentNonces_.end()) nonce = it->second;
        for (const auto& a : approvals_.all()) {
            if (a.jobID != jobID || a.request.id != requestID) continue;
            open = true;
            what = firstNonEmpty(
                {a.request.command, a.request.file, a.request.question, a.request.tool, a.request.kind});
        }
    }
    if (!enrolled) return fail(enrolled.error());
    const clientPtr consumer = *enrolled;
    // Held open only for a job of this start, whose nonce it knows (see checkProgress).
    if (!open) return fail(Error("no request of this job waits for a decision", errorKind::notFound));
    if (!relayCarriesApprovals(relayFeatures(consumer))) return fail(approvalsNeedNewerRelay);

    signedDecision content{nonce, requestID, verdictName(d.what), d.reason, d.answers};
    auto sealed = sealDecision(*consumer, homeSeal, content);
    if (!sealed) return failWrap("decision: %w", sealed.error());
    auto posted = consumer->PostJobMessage(jobID, *sealed);
    if (!posted) {
        const int status = posted.error().kind() == errorKind::httpStatus ? posted.error().httpStatus() : 0;
        if (status == 409 || status == 404) {
            // The relay has ended the job, or no longer knows it: nothing of it can be decided.
            {
                std::lock_guard lk(mu_);
                approvals_.endJob(jobID);
            }
            parts_.changed();
            return fail(Error(status == 409 ? "the job has ended" : "the relay no longer knows this job",
                              status == 409 ? errorKind::conflict : errorKind::notFound));
        }
        return failWrap("decision: %w", posted.error());
    }
    {
        std::lock_guard lk(mu_);
        approvals_.settle(jobID, requestID);
    }
    logf("decision sent for job " + jobID + ": " + verdictName(d.what) + " " + what);
    parts_.changed();
    return {};
}

}  // namespace korvane
