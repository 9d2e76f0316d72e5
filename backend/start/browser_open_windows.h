#pragma once

// Opening browser mode's address on Windows: in Microsoft Edge's app mode, a window of its own
// without tabs or address bar, when Edge is installed; else in the default browser.

#include <optional>
#include <string>

namespace morvenhalt {

// msedge.exe as the system's App Paths registration names it (the user's first, then the
// machine's), else where Edge installs itself; nullopt when none of these exists.
std::optional<std::wstring> find_edge();

// Starts msedge --app=<address>, or hands the address to the default browser; the system's error
// text when neither works. The error never holds the address: it carries the run's key.
std::optional<std::string> open_in_browser(const std::string& address);

} // namespace morvenhalt
