#pragma once

#include "ports.h"
#include "tray_facility.h"

#include <memory>

namespace morvenhalt {

// The running OS's notification-area icon; each OS implements it in a file named for it.
// Diagnostic lines (a missing session bus) go to diagnostics.
std::shared_ptr<TrayFacility> makeSystemTrayFacility(std::shared_ptr<Diagnostics> diagnostics);

} // namespace morvenhalt
