#pragma once

// The running OS's implementations of the engine's ports, and the free functions of the platform
// layer. Each OS implements these in files named for it.

#include "ports.h"
#include "temporary_files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvenhalt {

// Whole seconds since the last keyboard or mouse input; 0 when that cannot be measured.
std::int64_t GetIdleSeconds();
// Asks the display to switch off, by whatever means the session offers. Never blocks for long.
void turnOffMonitor();
// The full path of the running executable, or the system's error text.
struct ExecutablePath {
    std::string path;
    std::optional<std::string> error;
};
ExecutablePath executablePath();

std::shared_ptr<Clock> makeSystemClock();
// Which means it uses, and that none works, go to diagnostics (which may be null).
std::shared_ptr<IdleMeter> makeSystemIdleMeter(std::shared_ptr<Diagnostics> diagnostics);
std::shared_ptr<DisplayPower> makeSystemDisplayPower(std::shared_ptr<Diagnostics> diagnostics);
std::shared_ptr<ProgramControl> makeSystemProgramControl();
std::shared_ptr<PowerControl> makeSystemPowerControl();
std::shared_ptr<ProcessLister> makeSystemProcessLister();
std::shared_ptr<AutoStartStore> makeSystemAutoStartStore();
std::shared_ptr<FileStore> makeSystemFileStore();
// The same store with the temporary files' names chosen by the caller, so that a test can plant
// something at every name a write will try.
std::shared_ptr<FileStore> makeSystemFileStore(TemporaryNames names);
// Holds the storage folder's lock in a file there ("morvenhalt.lock").
std::shared_ptr<InstanceLock> makeSystemInstanceLock();
std::shared_ptr<Environment> makeSystemEnvironment();
// Cpu, memory and network figures; cpu and network are rates since the previous read().
std::shared_ptr<MachineLoad> makeSystemMachineLoad();
// Writes lines to standard error with the local "YYYY/MM/DD HH:MM:SS " prefix.
std::shared_ptr<Diagnostics> makeStderrDiagnostics(std::shared_ptr<Clock> clock);

Ports makeProductionPorts();

} // namespace morvenhalt
