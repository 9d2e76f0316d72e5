// The program's entry: the application object, the tray, and the main window until it closes.

#include "app.h"
#include "main_window_options.h"
#include "page_files.h"
#include "system_tray_facility.h"
#include "tray_model.h"
#include "web_view_shell.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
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

    // The one argument the program knows lets a WebDriver session drive the window; any other
    // argument is ignored.
    const Automation automation =
        argc == 2 && std::string_view(argv[1]) == "--automation" ? Automation::On : Automation::Off;

    std::unique_ptr<App> app = NewApp();
    const Ports& ports = app->ports();
    app->setTray(std::make_shared<TrayModel>(*app, makeSystemTrayFacility(ports.diagnostics),
                                             ports.clock, icon_picture("logo-64.png")));

    std::unique_ptr<WebViewShell> shell = makeWebViewShell();
    const ShellOptions options =
        makeMainWindowOptions(*app, built_in_page_files(), icon_picture("logo-256.png"), automation,
                              detached_thread_launcher());
    if (const auto error = shell->run(options)) {
        ports.diagnostics->line(*error);
        end_process(1);
    }
    end_process(0);
}
