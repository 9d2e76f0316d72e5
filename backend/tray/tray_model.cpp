#include "tray_model.h"

#include "app.h"

#include <cmath>
#include <cstdio>

namespace morvenhalt {

std::string countdown_text(std::optional<double> remaining_ms) {
    if (!remaining_ms || !(*remaining_ms > 0)) {
        return kTrayNoTimers;
    }
    // Whole seconds, cut toward zero; bounded so an absurdly long timer cannot overflow the cast.
    const double seconds = std::trunc(std::fmin(*remaining_ms / 1000.0, 1e15));
    const auto whole = static_cast<long long>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "⏳ Ближайший: %02lld:%02lld", whole / 60, whole % 60);
    return text;
}

namespace {

std::string minutes_seconds(double remaining_ms) {
    const double seconds = std::trunc(std::fmin(std::fmax(remaining_ms, 0) / 1000.0, 1e15));
    const auto whole = static_cast<long long>(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string warning_text(const std::string& description, double remaining_ms) {
    return "⚠ Через " + minutes_seconds(remaining_ms) + ": " + description;
}

TrayModel::TrayModel(App& app, std::shared_ptr<TrayFacility> facility, std::shared_ptr<Clock> clock,
                     std::vector<std::uint8_t> icon, TrayTimings timings)
    : m_app(app), m_facility(std::move(facility)), m_clock(std::move(clock)),
      m_icon(std::move(icon)), m_timings(timings) {}

TrayModel::~TrayModel() {
    m_closing.store(true, std::memory_order_release);
    {
        std::lock_guard guard(m_click_mutex);
        m_click_changed.notify_all();
    }
    stop();
    // The threads are taken under the lock and joined outside it. The tray thread may be waiting
    // for the ready handler, and that handler takes this lock to start the other two: joining
    // under it would wait for ever. Once the lock is let go, a handler still on its way sees the
    // model closing and starts nothing.
    std::thread tray;
    std::thread clicks;
    std::thread countdown;
    {
        std::lock_guard guard(m_threads_mutex);
        tray = std::move(m_tray_thread);
        clicks = std::move(m_click_thread);
        countdown = std::move(m_countdown_thread);
    }
    for (auto* thread : {&tray, &clicks, &countdown}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

void TrayModel::start() {
    if (m_started.exchange(true)) {
        return;
    }
    std::lock_guard guard(m_threads_mutex);
    m_tray_thread = std::thread([this] { m_facility->run([this] { on_ready(); }, [] {}); });
}

void TrayModel::stop() {
    if (m_stopped.exchange(true)) {
        return;
    }
    m_facility->stop();
}

bool TrayModel::icon_shown() {
    return m_ready.load() && !m_stopped.load() && m_facility->icon_shown();
}

void TrayModel::on_ready() {
    m_facility->set_icon(m_icon);
    m_facility->set_tooltip(kTrayTooltip);
    m_countdown_item = m_facility->add_item(kTrayLoadingTitle, "Ближайший таймер");
    m_facility->add_separator();
    m_show_item = m_facility->add_item("Показать окно", "Развернуть приложение");
    m_settings_item = m_facility->add_item("Настройки", "Открыть настройки");
    m_facility->add_separator();
    m_exit_item = m_facility->add_item("Выход", "Завершить приложение");
    m_facility->set_click_handler([this](TrayFacility::ItemId item) { offer_click(item); });
    m_ready = true;

    std::lock_guard guard(m_threads_mutex);
    if (closing()) {
        return;
    }
    m_click_thread = std::thread([this] { run_clicks(); });
    m_countdown_thread = std::thread([this] { run_countdown(); });
}

void TrayModel::tick() {
    const std::string text = countdown_text(m_app.nearestTimerRemaining());
    const auto warning = m_app.nearestWarning();
    const std::string tooltip =
        warning ? warning_text(warning->description, warning->remaining_ms) : text;
    bool text_changed = false;
    bool tooltip_changed = false;
    {
        std::lock_guard guard(m_text_mutex);
        text_changed = text != m_last_text;
        tooltip_changed = tooltip != m_last_tooltip;
        m_last_text = text;
        m_last_tooltip = tooltip;
    }
    if (text_changed) {
        m_facility->update_item(m_countdown_item, text);
    }
    if (tooltip_changed) {
        m_facility->set_tooltip(tooltip);
    }
}

std::string TrayModel::last_text() const {
    std::lock_guard guard(m_text_mutex);
    return m_last_text;
}

std::string TrayModel::last_tooltip() const {
    std::lock_guard guard(m_text_mutex);
    return m_last_tooltip;
}

bool TrayModel::click_task_waiting() {
    std::lock_guard guard(m_click_mutex);
    return m_click_waiting;
}

void TrayModel::run_countdown() {
    using std::chrono::nanoseconds;
    const std::int64_t period = nanoseconds(m_timings.tick).count();
    // The first wake is one period after the first wait, about 3 s after the tray is ready: by then
    // the page has shown its start-up, and the loading text has been seen.
    std::int64_t next =
        m_clock->monotonic_ns() + nanoseconds(m_timings.first_wait).count() + period;
    while (!closing()) {
        const std::int64_t now = m_clock->monotonic_ns();
        if (now < next) {
            m_clock->sleep_for(
                std::chrono::ceil<std::chrono::milliseconds>(nanoseconds(next - now)));
            continue;
        }
        tick();
        // Ticks missed while a tick was slow are dropped, not made up.
        next += period;
        const std::int64_t after = m_clock->monotonic_ns();
        if (after >= next && period > 0) {
            next += ((after - next) / period + 1) * period;
        }
    }
}

void TrayModel::offer_click(TrayFacility::ItemId item) {
    std::optional<MenuChoice> choice;
    if (item == m_show_item) {
        choice = MenuChoice::Show;
    } else if (item == m_settings_item) {
        choice = MenuChoice::Settings;
    } else if (item == m_exit_item) {
        choice = MenuChoice::Exit;
    }
    if (!choice) {
        return;
    }
    std::lock_guard guard(m_click_mutex);
    if (!m_click_waiting || m_pending_click) {
        return;
    }
    m_pending_click = choice;
    m_click_waiting = false;
    m_click_changed.notify_all();
}

void TrayModel::run_clicks() {
    while (true) {
        MenuChoice choice;
        {
            std::unique_lock lock(m_click_mutex);
            m_click_waiting = true;
            m_click_changed.wait(lock, [this] { return m_pending_click.has_value() || closing(); });
            if (closing()) {
                return;
            }
            choice = *m_pending_click;
            m_pending_click.reset();
        }
        handle(choice);
    }
}

void TrayModel::handle(MenuChoice choice) {
    switch (choice) {
    case MenuChoice::Show:
        m_app.ShowWindow();
        break;
    case MenuChoice::Settings:
        m_app.ShowWindow();
        m_clock->sleep_for(m_timings.settings_delay);
        // Does nothing while the shell context is not stored.
        m_app.OpenSettings();
        break;
    case MenuChoice::Exit:
        // The icon goes first; Quit's own stop then finds the guard taken.
        stop();
        m_app.quitFromTray();
        break;
    }
}

} // namespace morvenhalt
