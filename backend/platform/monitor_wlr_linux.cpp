#include "monitor_means_linux.h"
#include "wayland_linux.h"

#include <ext-idle-notify-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-output-power-management-unstable-v1-client-protocol.h>

#include <cstring>
#include <vector>

namespace morvenhalt {

namespace {

struct Output {
    wl_output* output = nullptr;
    zwlr_output_power_v1* power = nullptr;
    bool failed = false;
};

// The compositor reports the mode on creation and after each change; only a failure matters.
void mode(void* /*data*/, zwlr_output_power_v1* /*power*/, std::uint32_t /*mode*/) {}

void failed(void* data, zwlr_output_power_v1* /*power*/) {
    static_cast<Output*>(data)->failed = true;
}

const zwlr_output_power_v1_listener power_listener = {mode, failed};

} // namespace

// One connection's outputs and their power controls, and while the outputs are off the seat's
// activity notification that switches them on again.
class WlrOutputPower::Held {
  public:
    explicit Held(WaylandConnection connection) : m_connection(std::move(connection)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    ~Held() {
        m_dispatcher.stop();
        if (m_activity != nullptr) {
            ext_idle_notification_v1_destroy(m_activity);
        }
        if (m_notifier != nullptr) {
            ext_idle_notifier_v1_destroy(m_notifier);
        }
        if (m_seat != nullptr) {
            wl_seat_destroy(m_seat);
        }
        for (const Output& output : m_outputs) {
            if (output.power != nullptr) {
                zwlr_output_power_v1_destroy(output.power);
            }
            wl_output_destroy(output.output);
        }
        if (m_manager != nullptr) {
            zwlr_output_power_manager_v1_destroy(m_manager);
        }
        wl_display_flush(m_connection.get());
    }

    std::optional<std::string> turn_off() {
        wl_display* display = m_connection.get();
        if (!list_globals()) {
            return "the Wayland compositor did not answer";
        }
        if (m_manager == nullptr) {
            return "the compositor offers no wlr-output-power-management";
        }
        if (m_outputs.empty()) {
            return "the compositor has no outputs to switch off";
        }
        // The list no longer grows (the registry is gone), so the listeners may point into it.
        for (Output& output : m_outputs) {
            output.power = zwlr_output_power_manager_v1_get_output_power(m_manager, output.output);
            zwlr_output_power_v1_add_listener(output.power, &power_listener, &output);
            zwlr_output_power_v1_set_mode(output.power, ZWLR_OUTPUT_POWER_V1_MODE_OFF);
        }
        if (!round_trip(display, compositor_answer_limit)) {
            return "the Wayland compositor did not answer the request to switch its outputs off";
        }
        std::size_t refused = 0;
        for (const Output& output : m_outputs) {
            refused += output.failed ? 1 : 0;
        }
        if (refused > 0) {
            return "the compositor refused to switch " + std::to_string(refused) + " of " +
                   std::to_string(m_outputs.size()) + " outputs off (wlr-output-power-management)";
        }
        wait_for_activity();
        return std::nullopt;
    }

  private:
    // Binds every output, the power manager and, for waking up, the seat and the idle notifier.
    bool list_globals() {
        wl_registry* registry = wl_display_get_registry(m_connection.get());
        if (registry == nullptr) {
            return false;
        }
        wl_registry_add_listener(registry, &registry_listener, this);
        const bool listed = round_trip(m_connection.get(), compositor_answer_limit);
        wl_registry_destroy(registry);
        return listed;
    }

    // wlroots compositors leave an output off until a client switches it on, where DPMS on X and
    // the desktops' services wake it at the next input. With the compositor's idle
    // notifications, a zero timeout makes the seat's next activity arrive as "resumed"; without
    // them the outputs stay off until something else (the user's idle daemon) switches them on.
    void wait_for_activity() {
        if (m_seat == nullptr || m_notifier == nullptr) {
            return;
        }
        m_activity = ext_idle_notifier_v1_get_idle_notification(m_notifier, 0, m_seat);
        if (m_activity == nullptr) {
            return;
        }
        ext_idle_notification_v1_add_listener(m_activity, &activity_listener, this);
        m_dispatcher.start(m_connection.get(), [] {});
    }

    // On the dispatcher's thread, which alone uses the connection now; it flushes afterwards.
    static void resumed(void* data, ext_idle_notification_v1* /*notification*/) {
        auto* self = static_cast<Held*>(data);
        for (const Output& output : self->m_outputs) {
            zwlr_output_power_v1_set_mode(output.power, ZWLR_OUTPUT_POWER_V1_MODE_ON);
        }
        ext_idle_notification_v1_destroy(self->m_activity);
        self->m_activity = nullptr;
    }

    static void idled(void* /*data*/, ext_idle_notification_v1* /*notification*/) {}

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t /*version*/) {
        auto* self = static_cast<Held*>(data);
        // Version 1 of each is all we use: wl_output's later requests and events concern its
        // geometry, which does not matter here.
        if (std::strcmp(interface, wl_output_interface.name) == 0) {
            self->m_outputs.push_back({static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, 1))});
        } else if (std::strcmp(interface, zwlr_output_power_manager_v1_interface.name) == 0 &&
                   self->m_manager == nullptr) {
            self->m_manager = static_cast<zwlr_output_power_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->m_seat == nullptr) {
            self->m_seat =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
                   self->m_notifier == nullptr) {
            self->m_notifier = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
        }
    }

    static void global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

    static constexpr wl_registry_listener registry_listener = {global, global_remove};
    static constexpr ext_idle_notification_v1_listener activity_listener = {idled, resumed};

    WaylandConnection m_connection;
    zwlr_output_power_manager_v1* m_manager = nullptr;
    std::vector<Output> m_outputs;
    wl_seat* m_seat = nullptr;
    ext_idle_notifier_v1* m_notifier = nullptr;
    ext_idle_notification_v1* m_activity = nullptr;
    WaylandDispatcher m_dispatcher;
};

WlrOutputPower::WlrOutputPower(std::optional<std::string> display)
    : m_display(std::move(display)) {}

WlrOutputPower::~WlrOutputPower() = default;

std::optional<std::string> WlrOutputPower::turn_off() {
    const std::lock_guard lock(m_mutex);
    // An earlier request's controls go first; its outputs keep whatever mode they are in.
    m_held.reset();
    WaylandConnection connection = connect_to_compositor(m_display);
    if (!connection) {
        return "no Wayland compositor to ask for wlr-output-power-management";
    }
    auto held = std::make_unique<Held>(std::move(connection));
    if (auto error = held->turn_off()) {
        return error;
    }
    m_held = std::move(held);
    return std::nullopt;
}

std::optional<std::string> wlr_turn_off() {
    static WlrOutputPower power;
    return power.turn_off();
}

} // namespace morvenhalt
