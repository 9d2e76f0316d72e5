#pragma once

// How the program starts, from its command line:
//   (nothing)         the OS's usual start: the native window on Linux; on Windows, which has no
//                     window host yet, browser mode opened in Edge or the default browser
//   --browser         browser mode that only prints the address to open
//   --port=N          the port for browser mode (default: any free one)
//   --automation      lets a WebDriver session drive the native window
// Any other argument is ignored.

#include "browser_shell.h"
#include "ports.h"
#include "tray_facility.h"
#include "web_view_shell.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvenhalt {

enum class StartMode { Window, Browser };
enum class TrayIcon { Hidden, Shown };

struct StartOptions {
    StartMode mode = StartMode::Window;
    Automation automation = Automation::Off;
    TrayIcon tray = TrayIcon::Shown;
    BrowserOptions browser;
};

// The start without arguments on this OS; each OS defines it in a file named for it.
StartOptions platform_start_options();
// Whether this OS's tray can run beside browser mode.
TrayIcon browser_mode_tray();
// The file among built_in_icon_files() that this OS's tray shows.
std::string_view tray_icon_file();
// Where this OS shows the warning before a rule runs: a desktop notification on Linux, the
// balloon of the tray's icon on Windows (tray is null when no icon is shown, and show_window is
// what a click on the balloon does). Null when there is no such place.
std::shared_ptr<WarningNotifier> system_warning_notifier(std::shared_ptr<TrayFacility> tray,
                                                         std::function<void()> show_window);

// WebKit opens its remote inspector, to anyone who can reach its port, when the environment
// names one (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER). A WebDriver session sets one
// for the run it drives; every other run clears them, before any WebKit code or thread starts.
void clear_inspector_environment(Automation automation);

// Sets the environment variables that make WebKit cheaper for a page that sits on the screen all
// day and asks the program for its figures once a second, where the user has not set them. They
// are read by WebKit's own code and by the web and network processes it starts, so this runs
// first thing, before any WebKit code or thread does. True when one of them is read as WebKit's
// library loads, which has happened by then: the process must start itself again to get it.
bool set_web_engine_defaults();

// Replaces this process with a new start of the same program and arguments, in the environment
// as it is now. Returns only if that failed; the process then goes on as it is.
void start_again(char** argv);

// The start the arguments ask for, from the OS's defaults; an error text for a bad --port.
std::variant<StartOptions, std::string> read_start_options(const std::vector<std::string>& args,
                                                           StartOptions defaults);

} // namespace morvenhalt
