/*
 * Runs a small Wayland server inside the test process and lets the test's thread steer it. The
 * constructor binds the socket, registers the globals and only then starts the thread that runs
 * the event loop. Client requests arrive as static callbacks, which reach their Server through
 * user data and log what was asked. Steering that touches Wayland objects goes through run(),
 * which queues a task and blocks until the loop has executed it; plain state such as modes and
 * refusals is read or set directly under a mutex. go_away() stops the thread first and tears the
 * display down afterwards.
 */
#include "stand_in_compositor.h"

#include <ext-idle-notify-v1-server-protocol.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>
#include <wlr-output-power-management-unstable-v1-server-protocol.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvenhalt::test {

namespace {

// The same two words serve the request log and the stored modes, so tests can compare both as
// text. A value other than OFF comes out as "on".
const char* mode_name(std::uint32_t mode) {
    return mode == ZWLR_OUTPUT_POWER_V1_MODE_OFF ? "off" : "on";
}

int listening_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence >=: with the 108 bytes Linux gives sun_path, a path
    // of 107 characters is the longest accepted, and the copy then fills all 108.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
    return fd;
}

} // namespace

// Everything of libwayland-server lives on the compositor's thread; the test's calls reach it as
// tasks through an eventfd on its event loop. What the test reads is kept under the mutex.
struct StandInCompositor::Server {
    wl_display* display = nullptr;
    std::thread thread;
    int wake = -1;
    wl_event_source* wake_source = nullptr;
    bool stopping = false; // only on the compositor's thread

    std::mutex tasks_mutex;
    std::condition_variable tasks_done;
    std::deque<std::function<void()>> tasks;
    // Tasks run in the order they were posted, so two counters are enough to tell whether a given
    // one has run: with two finished and a third just posted, its caller waits for tasks_finished
    // to reach 3.
    std::uint64_t tasks_finished = 0;
    std::uint64_t tasks_posted = 0;

    // Only on the compositor's thread.
    struct Notification {
        wl_resource* resource = nullptr;
        bool idle = false;
    };
    // Holds the live notifications only; notification_gone takes an entry out when its resource is
    // destroyed, so make_idle and make_active never send to a dead one.
    std::list<Notification> notifications;

    mutable std::mutex state_mutex;
    std::vector<std::string> requests;
    std::vector<std::string> modes;
    std::set<std::size_t> refusing;

    // Output number i's global data points here; the list never changes once offered.
    std::vector<std::pair<Server*, std::size_t>> output_data;

    // Takes state_mutex itself, so a caller must not hold it already: the mutex is not recursive.
    void record(const std::string& request) {
        const std::lock_guard lock(state_mutex);
        requests.push_back(request);
    }

    // Runs the task on the compositor's thread and waits until it ran.
    void run(std::function<void()> task) {
        // The wait below gives this lock up, which is what lets run_tasks fetch the task. Calling
        // run() from the compositor's own thread would block the very loop it waits for.
        std::unique_lock lock(tasks_mutex);
        tasks.push_back(std::move(task));
        const std::uint64_t ticket = ++tasks_posted;
        const std::uint64_t one = 1;
        if (::write(wake, &one, sizeof one) != sizeof one) {
            throw std::runtime_error("cannot wake the stand-in compositor");
        }
        tasks_done.wait(lock, [&] { return tasks_finished >= ticket; });
    }

    static int run_tasks(int fd, std::uint32_t /*mask*/, void* data) {
        auto* self = static_cast<Server*>(data);
        std::uint64_t count = 0;
        // Reading sets the eventfd's counter back to zero; without it the descriptor would stay
        // readable and the loop would spin. It comes before the queue is emptied, so a task posted
        // meanwhile signals again, at worst waking the loop to an empty queue.
        [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
        for (;;) {
            std::function<void()> task;
            {
                const std::lock_guard lock(self->tasks_mutex);
                if (self->tasks.empty()) {
                    return 0;
                }
                task = std::move(self->tasks.front());
                self->tasks.pop_front();
            }
            // Runs with the mutex released, so a slow task does not keep others from being posted.
            // It is counted as finished only after it returns.
            task();
            const std::lock_guard lock(self->tasks_mutex);
            ++self->tasks_finished;
            self->tasks_done.notify_all();
        }
    }

    // wl_seat: a seat without input devices, so no client may ask for one.
    static void no_device(wl_client* /*client*/, wl_resource* resource, std::uint32_t /*id*/) {
        // A protocol error is fatal in Wayland: the client is disconnected, so a test notices a
        // client that ignored the empty capabilities.
        wl_resource_post_error(resource, WL_SEAT_ERROR_MISSING_CAPABILITY,
                               "the stand-in seat has no input devices");
    }
    // Answers the destroy or release request of every interface here. Destroying the resource also
    // runs the destructor it was given, if any, which is how a notification leaves the list.
    static void release(wl_client* /*client*/, wl_resource* resource) {
        wl_resource_destroy(resource);
    }
    // The word struct is needed: the protocol header also declares a variable named
    // wl_seat_interface, which hides the type's plain name.
    static constexpr struct wl_seat_interface seat_implementation = {no_device, no_device,
                                                                     no_device, release};

    static void bind_seat(wl_client* client, void* /*data*/, std::uint32_t version,
                          std::uint32_t id) {
        wl_resource* resource =
            wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &seat_implementation, nullptr, nullptr);
        wl_seat_send_capabilities(resource, 0);
    }

    // ext_idle_notifier_v1 and its notifications.
    static void notification_gone(wl_resource* resource) {
        auto* self = static_cast<Server*>(wl_resource_get_user_data(resource));
        // Runs for an explicit destroy and also when the client disconnects, since libwayland then
        // destroys its remaining resources.
        self->notifications.remove_if(
            [&](const Notification& notification) { return notification.resource == resource; });
    }
    static constexpr struct ext_idle_notification_v1_interface notification_implementation = {
        release};

    static void get_idle_notification(wl_client* client, wl_resource* notifier, std::uint32_t id,
                                      std::uint32_t timeout, wl_resource* /*seat*/) {
        auto* self = static_cast<Server*>(wl_resource_get_user_data(notifier));
        wl_resource* resource =
            wl_resource_create(client, &ext_idle_notification_v1_interface, 1, id);
        wl_resource_set_implementation(resource, &notification_implementation, self,
                                       notification_gone);
        // The timeout is only logged, no timer runs: idleness comes from make_idle alone. A
        // notification made while others are already idle starts as active and gets its idled
        // event at the next make_idle.
        self->notifications.push_back({resource, false});
        self->record("get_idle_notification " + std::to_string(timeout));
    }
    static constexpr struct ext_idle_notifier_v1_interface notifier_implementation = {
        release, get_idle_notification};

    static void bind_notifier(wl_client* client, void* data, std::uint32_t /*version*/,
                              std::uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &ext_idle_notifier_v1_interface, 1, id);
        wl_resource_set_implementation(resource, &notifier_implementation, data, nullptr);
    }

    // wl_output: its description, which clients may ignore.
    static constexpr struct wl_output_interface output_implementation = {release};

    static void bind_output(wl_client* client, void* data, std::uint32_t version,
                            std::uint32_t id) {
        // The pair is kept as the resource's user data as well, because get_output_power later
        // finds the output's number through the wl_output it is handed.
        const auto* number = static_cast<std::pair<Server*, std::size_t>*>(data);
        wl_resource* resource =
            wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(resource, &output_implementation, data, nullptr);
        const std::string model = "Output " + std::to_string(number->second);
        wl_output_send_geometry(resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "Stand-in",
                                model.c_str(), WL_OUTPUT_TRANSFORM_NORMAL);
        wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, 1280, 720, 60000);
        // The scale and done events exist from version 2 of wl_output on, so a client bound at
        // version 1 must not be sent them. Done comes last, as it closes the batch of properties.
        if (version >= 2) {
            wl_output_send_scale(resource, 1);
            wl_output_send_done(resource);
        }
    }

    // zwlr_output_power_manager_v1 and its per-output controls.
    static void set_mode(wl_client* /*client*/, wl_resource* power, std::uint32_t mode) {
        const auto* number =
            static_cast<std::pair<Server*, std::size_t>*>(wl_resource_get_user_data(power));
        Server* self = number->first;
        // Logged before the refusal is looked up, so refused requests show in the list too.
        self->record("set_mode " + std::to_string(number->second) + " " + mode_name(mode));
        std::unique_lock lock(self->state_mutex);
        // A refused output keeps its stored mode: if output 1 is "on" and refuses, "set_mode 1
        // off" is logged, failed is sent and output_modes() still gives "on" for it.
        if (self->refusing.count(number->second) != 0) {
            lock.unlock();
            zwlr_output_power_v1_send_failed(power);
            return;
        }
        self->modes[number->second] = mode_name(mode);
        lock.unlock();
        zwlr_output_power_v1_send_mode(power, mode);
    }
    static constexpr struct zwlr_output_power_v1_interface power_implementation = {set_mode,
                                                                                   release};

    static void get_output_power(wl_client* client, wl_resource* /*manager*/, std::uint32_t id,
                                 wl_resource* output) {
        auto* number =
            static_cast<std::pair<Server*, std::size_t>*>(wl_resource_get_user_data(output));
        Server* self = number->first;
        wl_resource* resource = wl_resource_create(client, &zwlr_output_power_v1_interface, 1, id);
        // The control carries the output's own pair on, so set_mode needs no link back to the
        // wl_output and works even after the client has released it.
        wl_resource_set_implementation(resource, &power_implementation, number, nullptr);
        self->record("get_output_power " + std::to_string(number->second));
        std::unique_lock lock(self->state_mutex);
        const std::uint32_t now = self->modes[number->second] == "off"
                                      ? ZWLR_OUTPUT_POWER_V1_MODE_OFF
                                      : ZWLR_OUTPUT_POWER_V1_MODE_ON;
        lock.unlock();
        // As the protocol asks: the present mode at once.
        zwlr_output_power_v1_send_mode(resource, now);
    }
    static constexpr struct zwlr_output_power_manager_v1_interface manager_implementation = {
        get_output_power, release};

    static void bind_manager(wl_client* client, void* data, std::uint32_t /*version*/,
                             std::uint32_t id) {
        wl_resource* resource =
            wl_resource_create(client, &zwlr_output_power_manager_v1_interface, 1, id);
        wl_resource_set_implementation(resource, &manager_implementation, data, nullptr);
    }
};

StandInCompositor::StandInCompositor(CompositorOffers offers)
    : m_server(std::make_unique<Server>()) {
    Server& server = *m_server;
    server.display = wl_display_create();
    if (server.display == nullptr) {
        throw std::runtime_error("wl_display_create failed");
    }
    // The socket listens before the thread exists, so a client that connects early waits in the
    // backlog until the loop accepts it.
    if (wl_display_add_socket_fd(server.display, listening_socket(socket_path())) != 0) {
        throw std::runtime_error("wl_display_add_socket_fd failed");
    }
    // Non-blocking, so that the read in run_tasks can never hang the loop when the counter is
    // already zero.
    server.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    server.wake_source =
        wl_event_loop_add_fd(wl_display_get_event_loop(server.display), server.wake,
                             WL_EVENT_READABLE, Server::run_tasks, &server);
    if (offers.seat) {
        wl_global_create(server.display, &wl_seat_interface, 1, &server, Server::bind_seat);
    }
    if (offers.idle_notifier) {
        wl_global_create(server.display, &ext_idle_notifier_v1_interface, 1, &server,
                         Server::bind_notifier);
    }
    // Each global keeps a pointer to its element, so the vector must not reallocate while it is
    // filled; the reserve guarantees that.
    server.output_data.reserve(offers.outputs);
    for (std::size_t i = 0; i < offers.outputs; ++i) {
        server.output_data.emplace_back(&server, i);
        // No lock is needed yet, as the thread starts only at the end of the constructor. The
        // index here is the output number that requests and refusals use.
        server.modes.emplace_back("on");
        wl_global_create(server.display, &wl_output_interface, 3, &server.output_data.back(),
                         Server::bind_output);
    }
    if (offers.output_power) {
        wl_global_create(server.display, &zwlr_output_power_manager_v1_interface, 1, &server,
                         Server::bind_manager);
    }
    server.thread = std::thread([&server] {
        wl_event_loop* loop = wl_display_get_event_loop(server.display);
        while (!server.stopping) {
            // Events are only buffered when sent. They must be flushed before the dispatch, which
            // has no timeout and could otherwise sleep with a client's answer still unsent.
            wl_display_flush_clients(server.display);
            wl_event_loop_dispatch(loop, -1);
        }
        // Sends out what the last round queued, before go_away() closes the connections.
        wl_display_flush_clients(server.display);
    });
}

StandInCompositor::~StandInCompositor() {
    go_away();
}

void StandInCompositor::make_idle() {
    Server& server = *m_server;
    server.run([&server] {
        for (Server::Notification& notification : server.notifications) {
            // Only a change of state is sent, so a second make_idle in a row tells a client
            // nothing new. On return the events are queued, and the loop flushes them on its next
            // turn. This needs a running compositor, so it must come before go_away().
            if (!notification.idle) {
                notification.idle = true;
                ext_idle_notification_v1_send_idled(notification.resource);
            }
        }
    });
}

void StandInCompositor::make_active() {
    Server& server = *m_server;
    server.run([&server] {
        for (Server::Notification& notification : server.notifications) {
            if (notification.idle) {
                notification.idle = false;
                ext_idle_notification_v1_send_resumed(notification.resource);
            }
        }
    });
}

void StandInCompositor::refuse_power_modes_on(std::set<std::size_t> outputs) {
    const std::lock_guard lock(m_server->state_mutex);
    // Replaces the earlier set rather than adding to it, so an empty set lifts every refusal.
    m_server->refusing = std::move(outputs);
}

std::vector<std::string> StandInCompositor::requests() const {
    const std::lock_guard lock(m_server->state_mutex);
    return m_server->requests;
}

bool StandInCompositor::wait_for_request(const std::string& request) const {
    return wait_until([&] {
        // Looks through the whole history afresh on each try, so a request that came before the
        // call satisfies it as well. To wait for a repeat of the same text, compare counts from
        // requests() instead.
        const auto seen = requests();
        return std::find(seen.begin(), seen.end(), request) != seen.end();
    });
}

std::vector<std::string> StandInCompositor::output_modes() const {
    const std::lock_guard lock(m_server->state_mutex);
    return m_server->modes;
}

void StandInCompositor::go_away() {
    Server& server = *m_server;
    // A null display marks the compositor as gone, which lets the destructor call this again after
    // a test already has.
    if (server.display == nullptr) {
        return;
    }
    // Sent as a task because the loop sleeps without a timeout: the wake-up gets it out of the
    // dispatch, and it then sees the flag.
    server.run([&server] { server.stopping = true; });
    server.thread.join();
    // The thread has ended: the display is this thread's alone now.
    wl_event_source_remove(server.wake_source);
    // Clients go before the display, as libwayland expects. Their resources' destructors still use
    // the notification list, so the Server must be alive here.
    wl_display_destroy_clients(server.display);
    // This also closes the listening socket, but libwayland was given only its descriptor and does
    // not know the path, so the socket file is unlinked separately below.
    wl_display_destroy(server.display);
    server.display = nullptr;
    ::close(server.wake);
    ::unlink(socket_path().c_str());
}

} // namespace morvenhalt::test
