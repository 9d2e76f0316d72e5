// The program's entry: the application object, the tray, and the main window until it closes.

#include "app.h"
#include "later_copies.h"
#include "main_window_options.h"
#include "page_files.h"
#include "start_options.h"
#include "system_tray_facility.h"
#include "tray_model.h"
#include "web_view_shell.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

std::vector<std::uint8_t> icon_picture(std::string_view name) {
    const auto file = morvenhalt::find_page_file(morvenhalt::built_in_icon_files(), name);
    if (!file) {
        return {};
    }
    return {file->bytes.begin(), file->bytes.end()};
}

// The process ends here, with every task still running: the application object lives until the
// process ends, and tasks that still use it (a page call, the tray's countdown) must not see it
// destroyed under them.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    using namespace morvenhalt;

    // --automation, --browser and --port=N (browser_start.h); any other argument is ignored.
    auto read = read_start_options(std::vector<std::string>(argv + 1, argv + argc),
                                   platform_start_options());
    if (const auto* start = std::get_if<StartOptions>(&read)) {
        clear_inspector_environment(start->automation);
        if (start->mode == StartMode::Window && set_web_engine_defaults()) {
            start_again(argv);
        }
    }
    std::unique_ptr<App> app = NewApp();
    const Ports& ports = app->ports();
    if (const auto* error = std::get_if<std::string>(&read)) {
        ports.diagnostics->line(*error);
        end_process(1);
    }
    StartOptions& start = std::get<StartOptions>(read);
    // Another copy works on the storage folder: that one is shown, and this one ends untouched.
    if (!app->ownsStorage()) {
        end_process(hand_over_to_first_copy(*app, start));
    }
    const auto later_copies = serve_later_copies(*app, start);

    std::shared_ptr<TrayFacility> tray;
    if (start.tray == TrayIcon::Shown) {
        tray = makeSystemTrayFacility(ports.diagnostics);
        app->setTray(
            std::make_shared<TrayModel>(*app, tray, ports.clock, icon_picture(tray_icon_file())));
    }
    App* shown = app.get();
    app->setWarningNotifier(system_warning_notifier(tray, [shown] { shown->ShowWindow(); }));

    std::unique_ptr<WebViewShell> shell = start.mode == StartMode::Browser
                                              ? makeBrowserShell(std::move(start.browser))
                                              : makeWebViewShell();
    const ShellOptions options =
        makeMainWindowOptions(*app, built_in_page_files(), icon_picture("logo-256.png"),
                              start.automation, detached_thread_launcher());
    if (const auto error = shell->run(options)) {
        ports.diagnostics->line(*error);
        end_process(1);
    }
    end_process(0);
}
