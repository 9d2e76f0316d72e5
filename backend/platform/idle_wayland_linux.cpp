#include "idle_sources_linux.h"
#include "wayland_linux.h"

#include <ext-idle-notify-v1-client-protocol.h>
#include <wayland-client.h>

#include <cstring>

namespace morvenhalt {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Idleness shorter than this reads as 0. A second is below anything a rule waits for, and the
// compositor then tells us at most once a second that typing paused.
constexpr std::chrono::milliseconds notification_timeout{1000};

} // namespace

// One connection with its seat, its notification and the thread that dispatches its events.
// Everything Wayland is made before the thread starts and destroyed after it ended.
class WaylandIdleNotifications::Session {
  public:
    explicit Session(WaylandConnection connection) : m_connection(std::move(connection)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() {
        m_dispatcher.stop();
        if (m_notification != nullptr) {
            ext_idle_notification_v1_destroy(m_notification);
        }
        if (m_notifier != nullptr) {
            ext_idle_notifier_v1_destroy(m_notifier);
        }
        if (m_seat != nullptr) {
            wl_seat_destroy(m_seat);
        }
        if (m_registry != nullptr) {
            wl_registry_destroy(m_registry);
        }
        wl_display_flush(m_connection.get());
    }

    // Binds the seat and the notifier, asks for the notification and starts the thread; false
    // when the compositor lacks either global or does not answer.
    bool start() {
        wl_display* display = m_connection.get();
        m_registry = wl_display_get_registry(display);
        if (m_registry == nullptr) {
            return false;
        }
        wl_registry_add_listener(m_registry, &registry_listener, this);
        if (!round_trip(display, compositor_answer_limit) || m_seat == nullptr ||
            m_notifier == nullptr) {
            return false;
        }
        m_notification = ext_idle_notifier_v1_get_idle_notification(
            m_notifier, static_cast<std::uint32_t>(notification_timeout.count()), m_seat);
        if (m_notification == nullptr) {
            return false;
        }
        ext_idle_notification_v1_add_listener(m_notification, &notification_listener, this);
        if (!round_trip(display, compositor_answer_limit)) {
            return false;
        }
        return m_dispatcher.start(display, [this] { set_broken(); });
    }

    // Nothing once the connection broke or the seat or the notifier went away.
    std::optional<std::int64_t> idle_seconds() const {
        const std::lock_guard lock(m_mutex);
        if (m_broken) {
            return std::nullopt;
        }
        if (!m_idle_since) {
            return 0;
        }
        // The compositor waited out the timeout before it said idled.
        const auto idle = SteadyClock::now() - *m_idle_since + notification_timeout;
        return std::chrono::duration_cast<std::chrono::seconds>(idle).count();
    }

  private:
    void set_broken() {
        const std::lock_guard lock(m_mutex);
        m_broken = true;
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t /*version*/) {
        auto* self = static_cast<Session*>(data);
        // The first seat is the user's: compositors with more than one are rare, and they still
        // announce the main seat first.
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->m_seat == nullptr) {
            self->m_seat =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            self->m_seat_name = name;
        } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
                   self->m_notifier == nullptr) {
            self->m_notifier = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
            self->m_notifier_name = name;
        }
    }

    static void global_remove(void* data, wl_registry* /*registry*/, std::uint32_t name) {
        auto* self = static_cast<Session*>(data);
        if (name == self->m_seat_name || name == self->m_notifier_name) {
            self->set_broken();
        }
    }

    static void idled(void* data, ext_idle_notification_v1* /*notification*/) {
        auto* self = static_cast<Session*>(data);
        const std::lock_guard lock(self->m_mutex);
        self->m_idle_since = SteadyClock::now();
    }

    static void resumed(void* data, ext_idle_notification_v1* /*notification*/) {
        auto* self = static_cast<Session*>(data);
        const std::lock_guard lock(self->m_mutex);
        self->m_idle_since.reset();
    }

    static constexpr wl_registry_listener registry_listener = {global, global_remove};
    static constexpr ext_idle_notification_v1_listener notification_listener = {idled, resumed};

    WaylandConnection m_connection;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    std::uint32_t m_seat_name = 0;
    ext_idle_notifier_v1* m_notifier = nullptr;
    std::uint32_t m_notifier_name = 0;
    ext_idle_notification_v1* m_notification = nullptr;
    WaylandDispatcher m_dispatcher;

    mutable std::mutex m_mutex;
    // When the compositor said idled; empty while the user is active.
    std::optional<SteadyClock::time_point> m_idle_since;
    bool m_broken = false;
};

WaylandIdleNotifications::WaylandIdleNotifications(std::optional<std::string> display,
                                                   std::chrono::milliseconds retry_pause)
    : m_display(std::move(display)), m_retry_pause(retry_pause) {}

WaylandIdleNotifications::~WaylandIdleNotifications() = default;

std::optional<std::int64_t> WaylandIdleNotifications::read() {
    const std::lock_guard lock(m_mutex);
    if (m_session) {
        if (const auto seconds = m_session->idle_seconds()) {
            return seconds;
        }
        m_session.reset();
        m_next_attempt = SteadyClock::now() + m_retry_pause;
        return std::nullopt;
    }
    if (m_next_attempt && SteadyClock::now() < *m_next_attempt) {
        return std::nullopt;
    }
    WaylandConnection connection = connect_to_compositor(m_display);
    if (connection) {
        auto session = std::make_unique<Session>(std::move(connection));
        if (session->start()) {
            m_session = std::move(session);
            m_next_attempt.reset();
            return m_session->idle_seconds();
        }
    }
    m_next_attempt = SteadyClock::now() + m_retry_pause;
    return std::nullopt;
}

std::optional<std::int64_t> wayland_idle_seconds() {
    static WaylandIdleNotifications notifications;
    return notifications.read();
}

} // namespace morvenhalt
