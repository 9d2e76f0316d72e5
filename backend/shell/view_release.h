#pragma once

// When a window that stays hidden lets its web view go. The view and WebKit's processes behind it
// are most of the program's memory, and nobody sees them while the window is in the tray: after a
// while hidden the host destroys them and builds them anew when the window is shown again. A page
// with a dialog open may hold input the user has not saved, so the view is kept while one is.
// Portable: the host supplies the view and a one-shot timer.

#include "web_view_shell.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace morvenhalt {

// How long the window stays hidden before its view goes, unless the environment says otherwise.
inline constexpr std::chrono::seconds kReleaseViewAfter{600};
// MORVENHALT_RELEASE_VIEW_AFTER=SECONDS sets it: a whole number of seconds, 0 for never.
inline constexpr const char* kReleaseViewAfterVariable = "MORVENHALT_RELEASE_VIEW_AFTER";

struct ReleaseDelay {
    // nullopt: the view is never let go.
    std::optional<std::chrono::seconds> after;
    // Why the setting was not taken, for the diagnostics stream; empty when it was.
    std::string problem;
};

// The delay for a setting of the variable (nullptr when unset). Under automation the view is kept
// unless the variable asks otherwise: a WebDriver session drives the one view it was given.
ReleaseDelay release_delay_from(const char* setting, Automation automation);

class ReleasableView {
  public:
    virtual ~ReleasableView() = default;
    // Destroys the view and what only it needs (its web process, and outside automation its
    // context and network process), and gives the freed memory back to the system.
    virtual void release() = 0;
    // Builds the view again and loads the page, told that it resumes a released view.
    virtual void rebuild() = 0;
};

class OneShotTimer {
  public:
    virtual ~OneShotTimer() = default;
    // Calls due once after the delay; starting again replaces the pending call.
    virtual void start(std::chrono::seconds delay, std::function<void()> due) = 0;
    virtual void cancel() = 0;
};

// Single-threaded: the host calls it on its window's thread, as the timer's calls come.
class ViewReleaser {
  public:
    ViewReleaser(std::optional<std::chrono::seconds> after, ReleasableView& view,
                 OneShotTimer& timer);

    void window_hidden();
    // Rebuilds a released view.
    void window_shown();
    // What the page says of its dialogs.
    void dialog_open(bool open);
    // A page was loaded anew (after a crash or a rebuild): it has no dialog open yet.
    void page_loaded();

    bool released() const { return m_released; }
    bool hidden() const { return m_hidden; }

  private:
    void arm();
    void due();

    std::optional<std::chrono::seconds> m_after;
    ReleasableView& m_view;
    OneShotTimer& m_timer;
    bool m_hidden = false;
    bool m_dialog_open = false;
    bool m_released = false;
};

} // namespace morvenhalt
