#pragma once

// The means of switching the display off on Linux, one file each. Each returns nullopt when the
// request was made, or the reason it could not be.

#include "ports.h"

#include <functional>
#include <memory>
#include <mutex>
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

// wlroots' wlr-output-power-management on a Wayland connection of its own: every output off, and
// where the compositor has ext-idle-notify-v1, on again at the seat's next activity (a thread
// waits for it, until the next request or the end of the process).
class WlrOutputPower {
  public:
    // display: a socket name under XDG_RUNTIME_DIR or an absolute path; nullopt for
    // WAYLAND_DISPLAY.
    explicit WlrOutputPower(std::optional<std::string> display = std::nullopt);
    ~WlrOutputPower();
    WlrOutputPower(const WlrOutputPower&) = delete;
    WlrOutputPower& operator=(const WlrOutputPower&) = delete;

    std::optional<std::string> turn_off();

  private:
    class Held;

    const std::optional<std::string> m_display;
    std::mutex m_mutex;
    std::unique_ptr<Held> m_held;
};

// The process's one WlrOutputPower, on WAYLAND_DISPLAY.
std::optional<std::string> wlr_turn_off();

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
