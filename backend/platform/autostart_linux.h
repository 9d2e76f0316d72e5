#pragma once

// Start at logon on Linux: the XDG autostart entry "morvenhalt.desktop" in the autostart folder
// of the XDG configuration folder (xdg_folders.h; ~/.config/autostart by default), which
// desktops read at logon.

#include <string>

namespace morvenhalt {

// The whole entry for the executable at that path: a Desktop Entry whose Exec is the path as one
// quoted argument.
std::string autostart_entry_text(const std::string& executable);

} // namespace morvenhalt
