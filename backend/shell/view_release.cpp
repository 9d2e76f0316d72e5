/*
 * Decides when a long-hidden window gives up its web view and when it gets it back. Hiding the
 * window, closing a dialog and loading a page all go through arm(), which starts the timer only if
 * nothing forbids a release. due() tests the same flags again when the timer fires, and showing
 * the window cancels the wait and rebuilds a released view.
 */
#include "view_release.h"

#include <string_view>

namespace morvenhalt {

ReleaseDelay release_delay_from(const char* setting, Automation automation) {
    const std::optional<std::chrono::seconds> fallback =
        automation == Automation::On ? std::nullopt : std::optional(kReleaseViewAfter);
    if (setting == nullptr) {
        return {fallback, {}};
    }
    const std::string_view text(setting);
    // Nine digits at most: about 31 years, far below what a GLib timer can count.
    const bool digits = !text.empty() && text.size() <= 9 &&
                        text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) {
        return {fallback, std::string(kReleaseViewAfterVariable) + "=\"" + std::string(text) +
                              "\" is not a whole number of seconds (0 for never); it is ignored"};
    }
    // Cannot throw, as the text is one to nine digits by now: "090" gives 90 seconds.
    const std::chrono::seconds after(std::stoll(std::string(text)));
    if (after.count() == 0) {
        return {std::nullopt, {}};
    }
    return {after, {}};
}

ViewReleaser::ViewReleaser(std::optional<std::chrono::seconds> after, ReleasableView& view,
                           OneShotTimer& timer)
    : m_after(after), m_view(view), m_timer(timer) {}

void ViewReleaser::window_hidden() {
    // A repeated hide must not start the wait over.
    if (m_hidden) {
        return;
    }
    m_hidden = true;
    arm();
}

void ViewReleaser::window_shown() {
    m_hidden = false;
    m_timer.cancel();
    if (m_released) {
        m_released = false;
        m_view.rebuild();
    }
}

void ViewReleaser::dialog_open(bool open) {
    if (open == m_dialog_open) {
        return;
    }
    m_dialog_open = open;
    if (open) {
        m_timer.cancel();
    } else {
        // The whole wait again: until now the page was not one to let go.
        arm();
    }
}

void ViewReleaser::page_loaded() {
    // Without this, a dialog flag left by a crashed page would keep arm() from starting the timer.
    m_dialog_open = false;
    arm();
}

void ViewReleaser::arm() {
    if (!m_after || !m_hidden || m_released || m_dialog_open) {
        return;
    }
    m_timer.start(*m_after, [this] { due(); });
}

void ViewReleaser::due() {
    if (!m_hidden || m_released || m_dialog_open) {
        return;
    }
    m_released = true;
    m_view.release();
}

} // namespace morvenhalt
