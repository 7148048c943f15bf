/*
 * Success can carry a null pointer, when the location is not PostgreSQL, so callers test the
 * result first and then the pointer.
 */
#include "relay/ops/shared_signals.hpp"

#include "relay/store/store_location.hpp"

namespace korvane::relay {

Result<std::unique_ptr<signalBus>> shareSignals(const std::string& storeLocation, meshSignals& signals, accessLog& log) {
    if (!isPostgresLocation(storeLocation)) return std::unique_ptr<signalBus>();
    // The callback holds the log by reference, so the log must outlive the bus.
    auto bus = openPgSignalBus(storeLocation, [&log](const std::string& event, const std::string& text) {
        log.write(event == "reconnected" ? "signal_bus" : "error", Json{{"signal_bus", event}, {"detail", text}});
    });
    if (!bus) return fail(bus.error());
    signals.attach(**bus);
    return bus;
}

}  // namespace korvane::relay
