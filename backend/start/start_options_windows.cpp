// The Windows start. No WebView2 host exists yet, so the program's window is browser mode opened
// in Edge's app mode, and the tray's "Показать окно" opens it again.

#include "browser_open_windows.h"
#include "production_ports.h"
#include "start_options.h"
#include "tray_facility_windows.h"
#include "warning_balloon_windows.h"

#include <windows.h>

#include <cstdio>
#include <memory>

namespace morvenhalt {
namespace {

// A program of the Windows subsystem has no standard output of its own unless it was given one
// (a pipe or a file); started from a console, it writes its line to that console instead.
void print_line(const std::string& line) {
    const std::string text = line + "\n";
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
            return;
        }
        output = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (output == INVALID_HANDLE_VALUE) {
            return;
        }
        DWORD written = 0;
        WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(output);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void open_page(const std::string& address) {
    if (const auto error = open_in_browser(address)) {
        makeStderrDiagnostics(makeSystemClock())->line(*error);
    }
}

} // namespace

StartOptions platform_start_options() {
    StartOptions start;
    start.mode = StartMode::Browser;
    start.tray = TrayIcon::Shown;
    start.browser.open_page = &open_page;
    start.browser.print_line = &print_line;
    start.browser.stop_on_signals = StopOnSignals::Yes;
    return start;
}

TrayIcon browser_mode_tray() {
    return TrayIcon::Shown;
}

std::string_view tray_icon_file() {
    return "morvenhalt.ico";
}

std::shared_ptr<WarningNotifier> system_warning_notifier(std::shared_ptr<TrayFacility> tray,
                                                         std::function<void()> show_window) {
    auto icon = std::dynamic_pointer_cast<WindowsTrayFacility>(std::move(tray));
    if (!icon) {
        return nullptr;
    }
    return makeTrayBalloonWarning(std::move(icon), std::move(show_window));
}

// FIXME: a WebView2 host belongs here once its SDK can be built; until then the window is the
// page in a browser.
std::unique_ptr<WebViewShell> makeWebViewShell() {
    return makeBrowserShell(platform_start_options().browser);
}

void clear_inspector_environment(Automation) {
    // The Windows build has no WebKit whose inspector the environment could open.
}

bool set_web_engine_defaults() {
    // The Windows build has no WebKit to set up.
    return false;
}

void start_again(char**) {}

} // namespace morvenhalt
