#pragma once

// The notification-area icon as the program sees it: the six positions of its menu, the countdown
// task that shows the nearest timer, the click task and the once-guard of the tray stop. Portable:
// it drives whichever TrayFacility the OS provides.

#include "ports.h"
#include "tray_facility.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvenhalt {

class App;

struct TrayTimings {
    // The countdown task waits this long, then wakes once a tick: its first text comes one tick
    // after the wait.
    std::chrono::milliseconds first_wait{2000};
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds settings_delay{150};
};

// The menu's fixed texts.
inline constexpr const char* kTrayLoadingTitle = "⏳ Загрузка...";
inline constexpr const char* kTrayNoTimers = "✅ Нет активных таймеров";
inline constexpr const char* kTrayTooltip = "Morvenhalt";

// The countdown item's text for the nearest remaining time in milliseconds (nullopt: none).
std::string countdown_text(std::optional<double> remaining_ms);

class TrayModel final : public TrayControl {
  public:
    // The clock paces the countdown task and the settings item's wait; icon is the image the
    // facility shows (a PNG on Linux, an .ico on Windows), empty when the build has none.
    TrayModel(App& app, std::shared_ptr<TrayFacility> facility, std::shared_ptr<Clock> clock,
              std::vector<std::uint8_t> icon, TrayTimings timings = {});
    // Ends the tasks and joins them. The program's own model lives until the process ends.
    ~TrayModel() override;
    TrayModel(const TrayModel&) = delete;
    TrayModel& operator=(const TrayModel&) = delete;

    // Starts the tray task, which runs the facility until the tray is stopped. Only the first call
    // starts it: a second icon with a second countdown would be a fault, not a feature.
    void start() override;
    // Stops the facility; only the first call, from whichever thread, acts.
    void stop() override;
    // False until the icon was made, and after the tray stopped.
    bool icon_shown() override;

    // The ready callback: builds the icon and menu and starts the click and countdown tasks.
    void on_ready();
    // One step of the countdown task: reads the nearest timer and updates the item and the
    // tooltip when the text changed.
    void tick();
    // The facility's click handler: hands the click to the click task if it is waiting for one,
    // else drops it. Never waits.
    void offer_click(TrayFacility::ItemId item);

    std::string last_text() const;
    // Whether the click task waits for a click right now, so a click would be taken.
    bool click_task_waiting();

  private:
    enum class MenuChoice { Show, Settings, Exit };

    void run_countdown();
    void run_clicks();
    void handle(MenuChoice choice);
    bool closing() const { return m_closing.load(std::memory_order_acquire); }

    App& m_app;
    std::shared_ptr<TrayFacility> m_facility;
    std::shared_ptr<Clock> m_clock;
    std::vector<std::uint8_t> m_icon;
    TrayTimings m_timings;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_ready{false};

    // Written by on_ready before the tasks start, read-only afterwards.
    TrayFacility::ItemId m_countdown_item = -1;
    TrayFacility::ItemId m_show_item = -1;
    TrayFacility::ItemId m_settings_item = -1;
    TrayFacility::ItemId m_exit_item = -1;

    mutable std::mutex m_text_mutex;
    std::string m_last_text;

    std::mutex m_click_mutex;
    std::condition_variable m_click_changed;
    bool m_click_waiting = false;
    std::optional<MenuChoice> m_pending_click;

    std::mutex m_threads_mutex;
    std::thread m_tray_thread;
    std::thread m_click_thread;
    std::thread m_countdown_thread;
};

} // namespace morvenhalt
