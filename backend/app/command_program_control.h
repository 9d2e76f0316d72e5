#pragma once

#include "ports.h"

#include <memory>

namespace morvenhalt {

// The engine's verbs on programs given through a command runner (taskkill /F /IM, cmd /C start),
// for an OS layer that offers no ProgramControl of its own. It cannot ask a program to close, so
// a polite close there waits its grace time and then ends the program by force.
std::shared_ptr<ProgramControl> makeCommandProgramControl(std::shared_ptr<CommandRunner> commands);

} // namespace morvenhalt
