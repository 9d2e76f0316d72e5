/*
 * Chooses which means of measuring idle time to use and keeps to it while it answers. The
 * session's kind decides the list and its order; ChosenIdleMeter reads the remembered source first
 * and goes through the list from the start when that gives nothing. idle_seconds and measurable
 * may be called from several threads, because one mutex covers both, the reading itself included.
 * A change of source, or the loss of them all, is reported through the diagnostics if there are
 * any.
 */
#include "idle_sources_linux.h"
#include "production_ports.h"
#include "session_kind_linux.h"

#include <mutex>

namespace morvenhalt {

std::vector<IdleSource> idle_sources_for_this_session() {
    std::vector<IdleSource> services = {{"GNOME's idle monitor", mutter_idle_seconds},
                                        {"the screen saver service", screensaver_idle_seconds}};
    switch (session_kind()) {
    case SessionKind::X11:
        return {{"the X screen saver extension", x11_idle_seconds}};
    case SessionKind::Wayland:
        // The compositor's own protocol first: wlroots compositors, KWin and newer Mutter speak
        // it, and it needs no session service.
        services.insert(services.begin(),
                        {"the compositor's idle notifications", wayland_idle_seconds});
        return services;
    case SessionKind::None:
        break;
    }
    // Without a Wayland session nobody named a compositor to us, and libwayland's default socket
    // may be another session's: only the session services and X are tried.
    services.push_back({"the X screen saver extension", x11_idle_seconds});
    return services;
}

namespace {

class ChosenIdleMeter final : public IdleMeter {
  public:
    ChosenIdleMeter(std::vector<IdleSource> sources, std::shared_ptr<Diagnostics> diagnostics,
                    std::string session_name)
        : m_sources(std::move(sources)), m_diagnostics(std::move(diagnostics)),
          m_session_name(std::move(session_name)) {}

    std::int64_t idle_seconds() override {
        const std::lock_guard lock(m_mutex);
        return measure();
    }

    bool measurable() override {
        const std::lock_guard lock(m_mutex);
        // Measures only if no reading was taken before; after that it reports how the latest one
        // went, without asking the sources again.
        if (!m_asked) {
            measure();
        }
        return m_current.has_value();
    }

  private:
    std::int64_t measure() {
        m_asked = true;
        if (m_current) {
            if (const auto seconds = m_sources[*m_current].read()) {
                return *seconds;
            }
        }
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            if (const auto seconds = m_sources[i].read()) {
                // An empty m_current differs from every index, so the first answer is announced,
                // and so is one that follows a time when none answered. A remembered source that
                // fails above but answers here is not announced again. With source 1 remembered
                // and silent, an answer from source 0 is announced and kept.
                if (m_current != i) {
                    say("Idle time: from " + m_sources[i].name + " (" + m_session_name +
                        " session)");
                }
                m_current = i;
                m_said_none = false;
                return *seconds;
            }
        }
        m_current.reset();
        if (!m_said_none) {
            m_said_none = true;
            std::string tried;
            for (const IdleSource& source : m_sources) {
                tried += (tried.empty() ? "" : ", ") + source.name;
            }
            say("Idle time: nothing answers on this " + m_session_name + " session (tried " +
                tried + "); rules that wait for idleness cannot fire");
        }
        // The same 0 as for a user active just now; measurable() tells the two apart.
        return 0;
    }

    void say(const std::string& text) {
        if (m_diagnostics) {
            m_diagnostics->line(text);
        }
    }

    const std::vector<IdleSource> m_sources;
    const std::shared_ptr<Diagnostics> m_diagnostics;
    const std::string m_session_name;
    std::mutex m_mutex;
    // Index into m_sources of the source that answered last; empty before the first reading and
    // after one that found none.
    std::optional<std::size_t> m_current;
    bool m_asked = false;
    bool m_said_none = false;
};

} // namespace

std::shared_ptr<IdleMeter> makeChosenIdleMeter(std::vector<IdleSource> sources,
                                               std::shared_ptr<Diagnostics> diagnostics,
                                               std::string session_name) {
    return std::make_shared<ChosenIdleMeter>(std::move(sources), std::move(diagnostics),
                                             std::move(session_name));
}

std::shared_ptr<IdleMeter> makeSystemIdleMeter(std::shared_ptr<Diagnostics> diagnostics) {
    return makeChosenIdleMeter(idle_sources_for_this_session(), std::move(diagnostics),
                               session_kind_name(session_kind()));
}

// Where nothing can measure it, 0, so a rule that waits for the user to be idle keeps waiting
// rather than firing.
std::int64_t GetIdleSeconds() {
    // Made once, on the first call, and without diagnostics, so this meter changes sources
    // silently.
    static const std::shared_ptr<IdleMeter> meter = makeSystemIdleMeter(nullptr);
    return meter->idle_seconds();
}

} // namespace morvenhalt
