#include "app.h"

#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

Settings App::GetSettings() {
    std::shared_lock guard(mu);
    return settings;
}

std::string App::GetCloseBehavior() {
    std::shared_lock guard(mu);
    return settings.CloseBehavior;
}

Error App::SaveSettings(const Settings& incoming) {
    std::unique_lock guard(mu);
    settings = incoming;
    saveSettings();
    addLogEntry("Настройки сохранены", "success");
    return std::nullopt;
}

// Start at logon touches no state of the App and takes no lock, so it answers even while a rule
// runs.
Error App::EnableAutoStart() {
    return m_ports.autostart->enable();
}
Error App::DisableAutoStart() {
    return m_ports.autostart->disable();
}
bool App::IsAutoStartEnabled() {
    return m_ports.autostart->is_enabled();
}

} // namespace morvenhalt
