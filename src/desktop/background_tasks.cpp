#include "desktop/background_tasks.hpp"

#include <thread>

#include "desktop/view_text.hpp"

namespace korvane {

void enrollFromForm(const std::shared_ptr<state>& st, const enrollRequest& req) {
    auto res = st->enroll(req);
    if (!res) st->logf("enrol: " + res.error().message());
    st->notifyChange();
}

void askUntilAnswered(const std::shared_ptr<state>& st, const std::string& prompt, const std::string& folder,
                      const std::string& backend, const std::function<void(std::string)>& deliver,
                      std::chrono::milliseconds every) {
    auto submitted = st->submitAsk(prompt, folder, backend);
    if (!submitted) {
        deliver("Error: " + submitted.error().message());
        return;
    }
    const std::string id = submitted->ID;
    for (;;) {
        std::this_thread::sleep_for(every);
        auto job = st->getJob(id);
        if (!job) {
            deliver("Error: " + job.error().message());
            return;
        }
        if (auto text = finishedJobText(*job)) {
            deliver(std::move(*text));
            return;
        }
    }
}

}  // namespace korvane
