#include "monitor_means_linux.h"
#include "production_ports.h"
#include "session_kind_linux.h"

#include <mutex>

namespace morvenhalt {

std::vector<DisplayOffMeans> display_off_means_for_this_session() {
    // FIXME: wlroots compositors (sway and others) offer wlr-output-power-management-v1 on the
    // Wayland connection; there the display cannot be switched off yet.
    std::vector<DisplayOffMeans> wayland = {{"GNOME's display configuration", mutter_turn_off},
                                            {"KDE's power management", powerdevil_turn_off}};
    switch (session_kind()) {
    case SessionKind::X11:
        return {{"DPMS", dpms_turn_off}};
    case SessionKind::Wayland:
        return wayland;
    case SessionKind::None:
        break;
    }
    wayland.push_back({"DPMS", dpms_turn_off});
    return wayland;
}

namespace {

class ChosenDisplayPower final : public DisplayPower {
  public:
    ChosenDisplayPower(std::vector<DisplayOffMeans> means, std::shared_ptr<Diagnostics> diagnostics,
                       std::string session_name)
        : m_means(std::move(means)), m_diagnostics(std::move(diagnostics)),
          m_session_name(std::move(session_name)) {}

    std::optional<std::string> turn_off() override {
        const std::lock_guard lock(m_mutex);
        std::string reasons;
        for (std::size_t i = 0; i < m_means.size(); ++i) {
            const auto error = m_means[i].turn_off();
            if (!error) {
                if (m_used != i && m_diagnostics) {
                    m_diagnostics->line("Display off: by " + m_means[i].name + " (" +
                                        m_session_name + " session)");
                }
                m_used = i;
                return std::nullopt;
            }
            reasons += (reasons.empty() ? "" : "; ") + *error;
        }
        m_used.reset();
        return "the display cannot be switched off on this " + m_session_name + " session (" +
               reasons + ")";
    }

  private:
    const std::vector<DisplayOffMeans> m_means;
    const std::shared_ptr<Diagnostics> m_diagnostics;
    const std::string m_session_name;
    std::mutex m_mutex;
    std::optional<std::size_t> m_used;
};

} // namespace

std::shared_ptr<DisplayPower> makeChosenDisplayPower(std::vector<DisplayOffMeans> means,
                                                     std::shared_ptr<Diagnostics> diagnostics,
                                                     std::string session_name) {
    return std::make_shared<ChosenDisplayPower>(std::move(means), std::move(diagnostics),
                                                std::move(session_name));
}

std::shared_ptr<DisplayPower> makeSystemDisplayPower(std::shared_ptr<Diagnostics> diagnostics) {
    return makeChosenDisplayPower(display_off_means_for_this_session(), std::move(diagnostics),
                                  session_kind_name(session_kind()));
}

void turnOffMonitor() {
    static const std::shared_ptr<DisplayPower> display = makeSystemDisplayPower(nullptr);
    display->turn_off();
}

} // namespace morvenhalt
