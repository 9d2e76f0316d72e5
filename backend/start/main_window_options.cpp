#include "main_window_options.h"

#include "app.h"

#include <utility>

namespace morvenhalt {

ShellOptions makeMainWindowOptions(App& app, std::span<const PageFile> page,
                                   std::vector<std::uint8_t> icon_png, Automation automation,
                                   TaskLauncher tasks) {
    ShellOptions options;
    options.title = std::string("Morvenhalt v") + kAppVersion;
    options.width = 1024;
    options.height = 768;
    options.frame = WindowFrame::None;
    options.page = page;
    options.icon_png = std::move(icon_png);
    options.bound = &app;
    options.automation = automation;
    options.hooks.on_startup = [&app, tasks](ShellContext* context) {
        app.Startup(context);
        tasks([&app] { app.StartTray(); });
    };
    options.hooks.on_shutdown = [&app](ShellContext* context) { app.Shutdown(context); };
    // Runs on the window's thread: it may wait for the read lock while a rule runs, but it never
    // waits for the user.
    options.hooks.on_before_close = [&app, tasks = std::move(tasks)](ShellContext*) {
        if (app.IsQuitting()) {
            return false;
        }
        tasks([&app] { app.RequestClose(); });
        return true;
    };
    return options;
}

} // namespace morvenhalt
