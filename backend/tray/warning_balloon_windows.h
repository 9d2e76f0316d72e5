#pragma once

#include "ports.h"
#include "tray_facility_windows.h"

#include <functional>
#include <memory>

namespace morvenhalt {

// A rule's warning as the balloon of the tray's icon. A balloon has no buttons: a click on it
// calls show_window, and the user answers on the rule's tile there, so answer is never called.
std::shared_ptr<WarningNotifier> makeTrayBalloonWarning(std::shared_ptr<WindowsTrayFacility> tray,
                                                        std::function<void()> show_window);

} // namespace morvenhalt
