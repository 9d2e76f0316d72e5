#include "wayland_linux.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>

namespace morvenhalt {

void WaylandDisconnect::operator()(wl_display* display) const {
    wl_display_disconnect(display);
}

WaylandConnection connect_to_compositor(const std::optional<std::string>& display) {
    return WaylandConnection(wl_display_connect(display ? display->c_str() : nullptr));
}

namespace {

void answered(void* data, wl_callback* /*callback*/, std::uint32_t /*serial*/) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener sync_listener = {answered};

// Reads and dispatches what the compositor sent, waiting for it until the deadline. False when
// the connection broke or the deadline passed.
bool dispatch_until(wl_display* display, const bool& done,
                    std::chrono::steady_clock::time_point deadline) {
    while (!done) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                return false;
            }
        }
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        // A full socket buffer is the one case where the flush must wait for the compositor.
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return false;
            }
            fd.events |= POLLOUT;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
        if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            wl_display_cancel_read(display);
            continue;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    return wl_display_get_error(display) == 0;
}

// Dispatches until the wake descriptor is readable (true) or the connection broke (false).
bool dispatch_until_woken(wl_display* display, int wake) {
    for (;;) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                return false;
            }
        }
        // Listeners may have sent requests; the compositor must see them before we sleep.
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready < 0 || fds[1].revents != 0) {
            wl_display_cancel_read(display);
            return ready >= 0;
        }
        if (fds[0].revents == 0) {
            wl_display_cancel_read(display);
            continue;
        }
        // A closed socket reads as an error here: the compositor is gone.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
}

} // namespace

bool WaylandDispatcher::start(wl_display* display, std::function<void()> on_broken) {
    stop();
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        return false;
    }
    m_thread = std::thread([display, wake = m_wake, on_broken = std::move(on_broken)] {
        if (!dispatch_until_woken(display, wake)) {
            on_broken();
        }
    });
    return true;
}

void WaylandDispatcher::stop() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        // One write cannot overflow the eventfd's counter, so this cannot fail.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
}

bool round_trip(wl_display* display, std::chrono::milliseconds limit) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    if (callback == nullptr) {
        return false;
    }
    wl_callback_add_listener(callback, &sync_listener, &done);
    const bool answered_in_time =
        dispatch_until(display, done, std::chrono::steady_clock::now() + limit);
    wl_callback_destroy(callback);
    return answered_in_time;
}

} // namespace morvenhalt
