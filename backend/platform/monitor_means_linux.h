#pragma once

// The means of switching the display off on Linux, one file each. Each returns nullopt when the
// request was made, or the reason it could not be.

#include "ports.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// DPMS force off on the X display (X11 sessions).
std::optional<std::string> dpms_turn_off();
// GNOME's org.gnome.Mutter.DisplayConfig: its PowerSaveMode property set to 3 (off).
std::optional<std::string> mutter_turn_off();
// KDE's power management (PowerDevil): its DPMS action's turnOff.
std::optional<std::string> powerdevil_turn_off();

struct DisplayOffMeans {
    std::string name;
    std::function<std::optional<std::string>()> turn_off;
};

// The means to try in this kind of session, best first.
std::vector<DisplayOffMeans> display_off_means_for_this_session();

// Tries the means in order until one makes the request; fails with every means' reason when none
// could. Which one worked goes to diagnostics once per change.
std::shared_ptr<DisplayPower> makeChosenDisplayPower(std::vector<DisplayOffMeans> means,
                                                     std::shared_ptr<Diagnostics> diagnostics,
                                                     std::string session_name);

} // namespace morvenhalt
