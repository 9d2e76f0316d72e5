#include "app.h"

#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

void App::ShowNotification(const std::string& title, const std::string& message) {
    if (ShellContext* shell = context())
        shell->emit("show-notification",
                    nlohmann::json::array({{{"title", title}, {"message", message}}}));
}

void App::ShowWindow() {
    if (ShellContext* shell = context()) {
        shell->show();
        shell->unminimise();
    }
}

void App::HideWindow() {
    if (ShellContext* shell = context())
        shell->hide();
}

void App::OpenSettings() {
    if (ShellContext* shell = context())
        shell->emit("open-settings", nlohmann::json::array({true}));
}

void App::Quit() {
    StopTray();
    m_ports.clock->sleep_for(m_timings.quit_stop_delay);
    stopChan.raise();
}

bool App::IsQuitting() {
    std::shared_lock guard(mu);
    return quitting;
}

void App::RequestClose() {
    ShellContext* shell = context();
    if (!shell)
        return;
    {
        std::unique_lock guard(mu);
        if (quitting)
            return;
    }
    if (GetCloseBehavior() != "exit") {
        // Hidden with no icon to bring it back from, the window would be lost to the user.
        if (m_tray && !m_tray->icon_shown()) {
            if (!m_said_no_tray.exchange(true)) {
                std::unique_lock guard(mu);
                addLogEntry("Значок в области уведомлений не показан (на этом рабочем столе нет "
                            "области уведомлений): окно свёрнуто вместо скрытия",
                            "warning");
            }
            shell->minimise();
            return;
        }
        // A host that comes back brings hiding back; should it go again, the log says so again.
        m_said_no_tray = false;
        shell->hide();
        return;
    }
    {
        // The close button and the system's close may both ask while the question is open; the
        // user answers one question, and the later requests end here.
        std::unique_lock guard(mu);
        if (quitting || m_close_question_open)
            return;
        m_close_question_open = true;
    }
    const QuestionAnswer answer = shell->question(
        "Выход из приложения", "Все активные таймеры будут остановлены. Выйти из приложения?");
    {
        std::unique_lock guard(mu);
        m_close_question_open = false;
        // A failed dialog counts as consent: only an explicit No keeps the program running.
        if (answer == QuestionAnswer::No)
            return;
        quitting = true;
    }
    runTask([this] { Quit(); });
    m_ports.clock->sleep_for(m_timings.close_quit_delay);
    shell->quit();
}

void App::setTray(std::shared_ptr<TrayControl> tray) {
    m_tray = std::move(tray);
}

void App::StartTray() {
    if (m_tray)
        m_tray->start();
}

void App::StopTray() {
    if (m_tray)
        m_tray->stop();
}

void App::quitFromTray() {
    StopTray();
    {
        std::unique_lock guard(mu);
        quitting = true;
    }
    Quit();
    if (ShellContext* shell = context())
        shell->quit();
}

} // namespace morvenhalt
