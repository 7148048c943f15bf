// The slow work the details window starts: an enrolment, and a question to the
// home PC followed until its answer arrives. Each runs on its own thread and
// reaches the window only through the log, the change hook and `deliver`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/state.hpp"

namespace korvane {

// Enrols with the form's fields; a failure is logged as "enrol: …". Notifies
// the interface in every case.
void enrollFromForm(const std::shared_ptr<state>& st, const enrollRequest& req);

// Submits the prompt, in `conversation` when one is named (its own folder and
// agent then win over `folder` and `backend`) or as the first question of a new
// one, in permission `mode` (a mode's name; empty: as submitAsk takes it),
// hands the new job and its conversation to `submitted`, then follows the
// job until it ends or a call fails. Each read waits on the relay for news
// (watchJob); a relay that keeps no progress answers at once, and a read that
// brought nothing new is followed by the next no sooner than `every` after it
// began. `deliver` gets the answer field's text each time the transcript grows
// (`final` false) and once more with the final text (`final` true). There is no round limit: a job that stays
// pending is followed for as long as the program runs.
// Follows job `id` as askUntilAnswered does once it has submitted its question.
void followJob(const std::shared_ptr<state>& st, const std::string& id,
               const std::function<void(std::string text, bool final)>& deliver,
               std::chrono::milliseconds every = std::chrono::milliseconds(1500));

void askUntilAnswered(const std::shared_ptr<state>& st, const std::string& prompt, const std::string& folder,
                      const std::string& backend, const std::string& conversation,
                      const std::function<void(std::string text, bool final)>& deliver,
                      const std::function<void(const askedJob&)>& submitted = {},
                      std::chrono::milliseconds every = std::chrono::milliseconds(1500), const std::string& mode = {});

}  // namespace korvane
