#pragma once

// A Wayland compositor of the tests' own, made with libwayland-server: it offers a seat, outputs,
// ext-idle-notify-v1 and wlr-output-power-management as each test asks, on a private socket in a
// private runtime folder, so no test can reach the machine's own compositor. It runs on a thread
// of its own; the test steers it (the seat idle or active, which outputs refuse a power mode) and
// reads back the requests it got.

#include "test_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace morvenhalt::test {

struct CompositorOffers {
    bool seat = true;
    bool idle_notifier = true;
    std::size_t outputs = 0;
    bool output_power = false;
};

class StandInCompositor {
  public:
    explicit StandInCompositor(CompositorOffers offers);
    // Goes away first, if the test has not made it.
    ~StandInCompositor();
    StandInCompositor(const StandInCompositor&) = delete;
    StandInCompositor& operator=(const StandInCompositor&) = delete;

    // The socket's absolute path, which a client may be given as its display name.
    std::string socket_path() const { return m_runtime_dir / socket_name(); }
    // XDG_RUNTIME_DIR and WAYLAND_DISPLAY for a process of its own.
    const std::string& runtime_dir() const { return m_runtime_dir.path(); }
    static std::string socket_name() { return "wayland-stand-in"; }

    // The seat becomes idle: every notification that is not idle yet is sent idled.
    void make_idle();
    // Input arrives: every idle notification is sent resumed.
    void make_active();
    // set_mode on these outputs (numbered from 0 in the order they were offered) answers
    // failed instead of the mode.
    void refuse_power_modes_on(std::set<std::size_t> outputs);

    // The requests received so far, in order, each as text: "get_idle_notification 1000",
    // "get_output_power 1", "set_mode 1 off" (output, mode).
    std::vector<std::string> requests() const;
    // Waits until that request has arrived; whether it did.
    bool wait_for_request(const std::string& request) const;
    // The power mode each output is in: "on" or "off".
    std::vector<std::string> output_modes() const;

    // Closes every client's connection and the socket, as a compositor that ends or crashes.
    void go_away();

  private:
    struct Server;

    TempDir m_runtime_dir;
    std::unique_ptr<Server> m_server;
};

} // namespace morvenhalt::test
