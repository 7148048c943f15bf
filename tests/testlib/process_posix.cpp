/*
 * Polls a process's stat file in /proc, where a file that cannot be read counts as gone and state
 * Z as dead.
 */
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testlib/testlib.hpp"

namespace korvane::test {

bool processGone(int pid) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The command name may contain ')' itself, so the last one counts: in "7 (a) b) Z 1" the
        // state is two characters after it.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace korvane::test
