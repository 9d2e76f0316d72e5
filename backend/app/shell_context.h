#pragma once

// What the application object needs of the running web-view shell. The shell hands one of these
// to Startup; window operations and events do nothing until it is stored.

#include <nlohmann/json.hpp>

#include <string>

namespace morvenhalt {

enum class QuestionAnswer { Yes, No, Failed };

class ShellContext {
  public:
    virtual ~ShellContext() = default;

    // Calls every page listener of the event with the items as arguments. Must return at once:
    // it is called with the application lock held, so it posts to the UI thread.
    virtual void emit(const std::string& name, const nlohmann::json& items) = 0;

    // Shows a hidden window or restores a minimised one, raises it and gives it focus.
    virtual void show() = 0;
    virtual void unminimise() = 0;
    // Takes the window off the screen and the taskbar; the page keeps running.
    virtual void hide() = 0;
    // Minimises the window to the taskbar or dock.
    virtual void minimise() = 0;
    // Asks the shell to quit; the before-close hook is consulted first.
    virtual void quit() = 0;

    // A Yes/No question that blocks the caller until answered.
    virtual QuestionAnswer question(const std::string& title, const std::string& message) = 0;
};

} // namespace morvenhalt
