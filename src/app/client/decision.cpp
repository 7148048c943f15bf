// A client's decision on a request of its home PC's agent.
#include "app/state.hpp"
#include "base/strings.hpp"

namespace korvane {

Status state::decideApproval(const std::string& jobID, const std::string& requestID, const approvalDecision& d) {
    std::shared_ptr<const Client> consumer;
    std::string homeSeal, nonce, what;
    bool open = false;
    {
        std::lock_guard lk(mu_);
        consumer = cfg_.Consumer;
        homeSeal = cfg_.Trust.HomeSealKey;
        if (auto it = sentNonces_.find(jobID); it != sentNonces_.end()) nonce = it->second;
        for (const auto& a : approvals_.all()) {
            if (a.jobID != jobID || a.request.id != requestID) continue;
            open = true;
            what = firstNonEmpty({a.request.command, a.request.file, a.request.question, a.request.tool, a.request.kind});
        }
    }
    if (!consumer) return fail("enrol as client first");
    // Held open only for a job of this start, whose nonce it knows (see checkProgress).
    if (!open)
        return fail(Error("no request of this job waits for a decision", errorKind::notFound));
    if (!relayCarriesApprovals(consumerRelayFeatures(consumer))) return fail(approvalsNeedNewerRelay);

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
            notifyChange();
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
    notifyChange();
    return {};
}

}  // namespace korvane
