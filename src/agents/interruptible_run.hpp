// Work that is asked to stop before it is stopped: a session whose tool ends
// its turn cleanly when told to, and is killed only when it does not.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.hpp"

namespace korvane {

// Runs `work` on the calling thread with a context of its own. Should `ctx`
// end first, `interrupt` is called once on another thread, and the work's
// context ends `grace` later unless the work is over by then. When `ctx`
// has ended already, the work gets `ctx` itself.
void runInterruptible(const Context& ctx, std::chrono::milliseconds grace, const std::function<void()>& interrupt,
                      const std::function<void(const Context& own)>& work);

}  // namespace korvane
