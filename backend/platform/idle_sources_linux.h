#pragma once

// The means of measuring idle time on Linux, one file each. Each gives whole seconds since the
// last input, or nullopt when it cannot answer here.

#include "ports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// The compositor's ext-idle-notify-v1 on a Wayland connection of its own, whose events a thread
// of its own dispatches, so it needs neither GTK's loop nor a window. The compositor says only when
// the seat became idle and when it stopped being idle; the seconds are counted here from that, on
// the monotonic clock. Nothing without a compositor, without its idle notifier or a seat, or once
// the connection broke; it connects again no sooner than retry_pause after such a failure, so a
// session without the protocol costs one connection per pause, not one per reading.
class WaylandIdleNotifications {
  public:
    // display: a socket name under XDG_RUNTIME_DIR or an absolute path; nullopt for
    // WAYLAND_DISPLAY.
    explicit WaylandIdleNotifications(
        std::optional<std::string> display = std::nullopt,
        std::chrono::milliseconds retry_pause = std::chrono::seconds(30));
    ~WaylandIdleNotifications();
    WaylandIdleNotifications(const WaylandIdleNotifications&) = delete;
    WaylandIdleNotifications& operator=(const WaylandIdleNotifications&) = delete;

    std::optional<std::int64_t> read();

  private:
    class Session;

    const std::optional<std::string> m_display;
    const std::chrono::milliseconds m_retry_pause;
    std::mutex m_mutex;
    std::unique_ptr<Session> m_session;
    std::optional<std::chrono::steady_clock::time_point> m_next_attempt;
};

// The process's one WaylandIdleNotifications, on WAYLAND_DISPLAY.
std::optional<std::int64_t> wayland_idle_seconds();
// The X server's screen-saver extension (X11 sessions).
std::optional<std::int64_t> x11_idle_seconds();
// GNOME's org.gnome.Mutter.IdleMonitor on the session bus.
std::optional<std::int64_t> mutter_idle_seconds();
// org.freedesktop.ScreenSaver.GetSessionIdleTime, which KDE's screen locker answers.
std::optional<std::int64_t> screensaver_idle_seconds();

struct IdleSource {
    std::string name;
    std::function<std::optional<std::int64_t>()> read;
};

// The sources to try in this kind of session, best first.
std::vector<IdleSource> idle_sources_for_this_session();

// An idle meter that asks the source that answered last, and when it stops answering tries them
// all again in order. Which one it uses, and that none answers, go to diagnostics once per change.
std::shared_ptr<IdleMeter> makeChosenIdleMeter(std::vector<IdleSource> sources,
                                               std::shared_ptr<Diagnostics> diagnostics,
                                               std::string session_name);

} // namespace morvenhalt
