/*
 * Turns rule warnings into balloons on the tray icon. Showing one records its rule id before
 * asking the tray for the balloon, and withdrawing compares against that id first. The mutex
 * guards just the id, and is released before each tray call.
 */
#include "warning_balloon_windows.h"

#include <mutex>
#include <string>

namespace morvenhalt {
namespace {

class TrayBalloonWarning final : public WarningNotifier {
  public:
    TrayBalloonWarning(std::shared_ptr<WindowsTrayFacility> tray, std::function<void()> show_window)
        : m_tray(std::move(tray)), m_show_window(std::move(show_window)) {}

    void show(const std::string& rule_id, const std::string& title, const std::string& body,
              std::function<void(WarningAnswer)>) override {
        {
            std::lock_guard guard(m_mutex);
            m_shown_rule = rule_id;
        }
        // Copied, not moved: later warnings need the same callback.
        m_tray->show_balloon(title, body, m_show_window);
    }

    // The icon has one balloon: another rule's warning may have taken it since, and is left.
    void withdraw(const std::string& rule_id) override {
        {
            std::lock_guard guard(m_mutex);
            // After showing "a" then "b", withdrawing "a" stops here; withdrawing "b" goes on to
            // hide the balloon.
            if (m_shown_rule != rule_id) {
                return;
            }
            m_shown_rule.clear();
        }
        m_tray->hide_balloon();
    }

  private:
    std::shared_ptr<WindowsTrayFacility> m_tray;
    std::function<void()> m_show_window;
    std::mutex m_mutex;
    // Set by the latest show; a click doesn't clear it, so it can outlast the balloon.
    std::string m_shown_rule;
};

} // namespace

std::shared_ptr<WarningNotifier> makeTrayBalloonWarning(std::shared_ptr<WindowsTrayFacility> tray,
                                                        std::function<void()> show_window) {
    return std::make_shared<TrayBalloonWarning>(std::move(tray), std::move(show_window));
}

} // namespace morvenhalt
