#include "monitor_means_linux.h"
#include "production_ports.h"
#include "session_kind_linux.h"

#include <mutex>

namespace morvenhalt {

std::vector<DisplayOffMeans> display_off_means_for_this_session() {
    std::vector<DisplayOffMeans> services = {{"GNOME's display configuration", mutter_turn_off},
                                             {"KDE's power management", powerdevil_turn_off}};
    switch (session_kind()) {
    case SessionKind::X11:
        return {{"DPMS", dpms_turn_off}};
    case SessionKind::Wayland:
        // The desktops' services first: GNOME and KDE are most Wayland sessions and their
        // compositors offer no wlr protocol, so asking it first would cost them a connection
        // each time; on a wlroots compositor neither service exists, and those calls fail at
        // once.
        services.push_back({"wlroots' output power management", wlr_turn_off});
        return services;
    case SessionKind::None:
        break;
    }
    // Without a Wayland session nobody named a compositor to us, and libwayland's default socket
    // may be another session's: only the session services and X are tried.
    services.push_back({"DPMS", dpms_turn_off});
    return services;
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
