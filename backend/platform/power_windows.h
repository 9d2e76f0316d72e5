#pragma once

// The Windows power and session actions, with the system calls behind a seam so that tests
// record them instead of switching the machine off.

#include "ports.h"

#include <memory>
#include <optional>
#include <string>

namespace morvenhalt {

// The calls the actions are made of. Each returns 0 or the Win32 error code of its failure.
class PowerSystemCalls {
  public:
    virtual ~PowerSystemCalls() = default;
    // Enables SE_SHUTDOWN_NAME in our process's token, which ExitWindowsEx (power off, reboot)
    // and SetSuspendState need.
    virtual unsigned long enable_shutdown_privilege() = 0;
    virtual unsigned long exit_windows(unsigned flags, unsigned long reason) = 0;
    virtual unsigned long set_suspend_state(bool hibernate) = 0;
    virtual unsigned long lock_workstation() = 0;
};

// The real calls.
std::shared_ptr<PowerSystemCalls> makeWin32PowerCalls();

std::shared_ptr<PowerControl> makeWindowsPowerControl(std::shared_ptr<PowerSystemCalls> calls);

} // namespace morvenhalt
