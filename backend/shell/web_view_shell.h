#pragma once

// The web-view shell: a window that shows the page, binds the application object's operations for
// it and carries named events to it. Each OS has one host behind makeWebViewShell(); the context
// it hands to the hooks is the ShellContext the application object keeps.

#include "page_files.h"
#include "shell_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvenhalt {

class App;

enum class WindowFrame { System, None };
// Under automation the host lets a WebDriver session drive its main view.
enum class Automation { Off, On };

struct ShellHooks {
    // Called once, on a task of its own, as the shell starts.
    std::function<void(ShellContext*)> on_startup;
    // Called on the window's thread after the loop has ended and the window is closed.
    std::function<void(ShellContext*)> on_shutdown;
    // Called on the window's thread before the window closes; true keeps it open.
    std::function<bool(ShellContext*)> on_before_close;
};

struct ShellOptions {
    std::string title;
    int width = 1024;
    int height = 768;
    WindowFrame frame = WindowFrame::None;
    std::span<const PageFile> page;
    // A PNG of the program's icon for the window; empty when the build has none.
    std::vector<std::uint8_t> icon_png;
    ShellHooks hooks;
    // The object whose operations the page calls.
    App* bound = nullptr;
    Automation automation = Automation::Off;
};

class WebViewShell {
  public:
    virtual ~WebViewShell() = default;
    // Blocks until the window loop has ended; an error text when the shell cannot start.
    virtual std::optional<std::string> run(const ShellOptions& options) = 0;
};

std::unique_ptr<WebViewShell> makeWebViewShell();

} // namespace morvenhalt
