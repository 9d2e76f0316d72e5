#include "start_options.h"

#include "warning_notifier_linux.h"
#include <cstdlib>

namespace morvenhalt {

StartOptions platform_start_options() {
    StartOptions start;
    start.mode = StartMode::Window;
    start.tray = TrayIcon::Shown;
    start.browser.stop_on_signals = StopOnSignals::Yes;
    return start;
}

TrayIcon browser_mode_tray() {
    // The tray's indicator lives on the GTK main loop, which only the native window runs.
    return TrayIcon::Hidden;
}

std::string_view tray_icon_file() {
    return "logo-64.png";
}

// Both builds share this signature; the Windows one keeps the tray and the callback, this one needs
// neither.
// NOLINTBEGIN(performance-unnecessary-value-param)
std::shared_ptr<WarningNotifier> system_warning_notifier(std::shared_ptr<TrayFacility>,
                                                         std::function<void()>) {
    // NOLINTEND(performance-unnecessary-value-param)
    // The notification carries the two answers itself; a session without a notification
    // service simply shows none.
    return makeDesktopWarningNotifier();
}

void clear_inspector_environment(Automation automation) {
    if (automation == Automation::On) {
        return;
    }
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

} // namespace morvenhalt
