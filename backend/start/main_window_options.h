#pragma once

// The main window's options and the three lifecycle hooks that tie the shell to the application
// object: start-up (Startup, then the tray on a task of its own), shutdown, and before-close.

#include "bridge.h"
#include "web_view_shell.h"

namespace morvenhalt {

// Tasks starts the tray and the close requests; production passes detached_thread_launcher().
ShellOptions makeMainWindowOptions(App& app, std::span<const PageFile> page,
                                   std::vector<std::uint8_t> icon_png, Automation automation,
                                   TaskLauncher tasks);

} // namespace morvenhalt
