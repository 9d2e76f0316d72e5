#pragma once

// What the layer's Wayland clients share: a connection to the compositor that closes itself, and
// a round trip that gives up. Each facility opens a connection of its own rather than GTK's, so
// it works whether or not a window exists and never runs on the UI thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

struct wl_display;

namespace morvenhalt {

struct WaylandDisconnect {
    void operator()(wl_display* display) const;
};
using WaylandConnection = std::unique_ptr<wl_display, WaylandDisconnect>;

// The compositor named by display (a socket name under XDG_RUNTIME_DIR, or an absolute path);
// nullopt takes libwayland's own choice, WAYLAND_DISPLAY. Null when nothing answers there.
WaylandConnection connect_to_compositor(const std::optional<std::string>& display);

// Dispatches the connection's events until the compositor has handled every request sent so far.
// False when the connection broke or the compositor did not answer within the limit: a hung
// compositor must not hang a rule.
bool round_trip(wl_display* display, std::chrono::milliseconds limit);

// A thread that dispatches a connection's events until it is stopped or the connection breaks.
// While it runs, only it and the listeners it calls use the connection.
class WaylandDispatcher {
  public:
    WaylandDispatcher() = default;
    ~WaylandDispatcher() { stop(); }
    WaylandDispatcher(const WaylandDispatcher&) = delete;
    WaylandDispatcher& operator=(const WaylandDispatcher&) = delete;

    // on_broken runs on the thread, once, when the connection breaks. False when no thread could
    // be started.
    bool start(wl_display* display, std::function<void()> on_broken);
    // Ends the thread and waits for it; the connection is the caller's alone again.
    void stop();

  private:
    int m_wake = -1;
    std::thread m_thread;
};

// How long a compositor may take over one round trip before we give up on it.
inline constexpr std::chrono::milliseconds compositor_answer_limit{5000};

} // namespace morvenhalt
