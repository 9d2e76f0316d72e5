/*
 * Builds the set of real system services that the application runs on, and hands it to a new App
 * or, for the length of one call, to the migration of old files.
 */
#include "production_ports.h"

#include "app.h"

namespace morvenhalt {

Ports makeProductionPorts() {
    Ports ports;
    ports.clock = makeSystemClock();
    ports.programs = makeSystemProgramControl();
    ports.power = makeSystemPowerControl();
    ports.processes = makeSystemProcessLister();
    ports.autostart = makeSystemAutoStartStore();
    ports.files = makeSystemFileStore();
    ports.environment = makeSystemEnvironment();
    // Order matters from here: diagnostics takes the clock made above, and idle and display take
    // diagnostics.
    ports.diagnostics = makeStderrDiagnostics(ports.clock);
    ports.idle = makeSystemIdleMeter(ports.diagnostics);
    ports.display = makeSystemDisplayPower(ports.diagnostics);
    ports.load = makeSystemMachineLoad();
    ports.instance = makeSystemInstanceLock();
    return ports;
}

std::unique_ptr<App> NewApp() {
    return std::make_unique<App>(makeProductionPorts());
}

void migrateOldFiles(const std::string& home, const std::string& storage) {
    auto ports = makeProductionPorts();
    migrateOldFiles(home, storage, *ports.files, *ports.diagnostics);
}

} // namespace morvenhalt
