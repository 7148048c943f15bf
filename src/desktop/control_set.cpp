/*
 * Logs a misuse of control ids, then exits at once without running destructors or exit handlers.
 */
#include "desktop/control_set.hpp"

#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace korvane {

void controlIdFault(const char* what, controlId id) {
    processLog(std::string("fatal: ") + what + " " + std::to_string(static_cast<int>(id)));
    std::_Exit(1);
}

}  // namespace korvane
