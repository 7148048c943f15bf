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

// Submits the prompt, then asks for the job every `every` until it ends or a
// call fails, and hands the final text to `deliver`. There is no round limit:
// a job that stays pending is followed for as long as the program runs.
void askUntilAnswered(const std::shared_ptr<state>& st, const std::string& prompt, const std::string& folder,
                      const std::string& backend, const std::function<void(std::string)>& deliver,
                      std::chrono::milliseconds every = std::chrono::milliseconds(1500));

}  // namespace korvane
