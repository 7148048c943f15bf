// The wake-ups of held polls and reads between the relay processes that
// share one store: a signal bus for a PostgreSQL location, none for a SQLite
// file, whose signals stay in this process.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "relay/api/mesh_signals.hpp"
#include "relay/http/access_log.hpp"
#include "relay/store/signal_bus.hpp"

namespace korvane::relay {

// The bus attached to `signals` and logging into `log`, or null for a store
// of this process alone; an error when the database cannot be reached.
Result<std::unique_ptr<signalBus>> shareSignals(const std::string& storeLocation, meshSignals& signals, accessLog& log);

}  // namespace korvane::relay
