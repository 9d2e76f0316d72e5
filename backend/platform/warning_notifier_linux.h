#pragma once

#include "ports.h"

#include <memory>

namespace morvenhalt {

// A rule's warning as a desktop notification (org.freedesktop.Notifications on the session bus)
// with the two answers as its actions. It keeps a thread with a GLib main loop of its own, so the
// answers arrive whether or not a GTK main loop runs (the window, or browser mode). Where no
// session bus or no notification service is there, a warning shows only on the page and in the
// tray.
std::shared_ptr<WarningNotifier> makeDesktopWarningNotifier();

} // namespace morvenhalt
