#include "app.h"

#include "storage.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

App::App(Ports ports, AppTimings timings) : m_ports(std::move(ports)), m_timings(timings) {
    const StoragePaths paths =
        prepareStorage(*m_ports.environment, *m_ports.files, *m_ports.diagnostics);
    configPath = paths.rules;
    logPath = paths.log;
    settingsPath = paths.settings;
}

App::~App() {
    stopChan.raise();
    if (m_checker.joinable())
        m_checker.join();
    std::vector<std::thread> tasks;
    {
        std::lock_guard guard(m_tasks_mutex);
        tasks.swap(m_tasks);
    }
    for (std::thread& task : tasks)
        task.join();
}

void App::Startup(ShellContext* context) {
    ctx.store(context, std::memory_order_release);
    // Asked before the lock is taken: the meter may ask the desktop's services over the bus.
    const bool idle_measurable = !m_ports.idle || m_ports.idle->measurable();
    {
        std::unique_lock guard(mu);
        loadRules();
        loadLog();
        loadSettings();
        // Said at every start, since the desktop may be another one next time.
        if (!idle_measurable)
            addLogEntry("Время бездействия на этом рабочем столе измерить нечем: правила, "
                        "которые ждут бездействия пользователя, не сработают",
                        "warning");
    }
    startRuleChecker();
}

void App::Shutdown(ShellContext*) {
    stopChan.raise();
}

void App::loadRules() {
    assertWriteLockHeld();
    if (auto text = m_ports.files->read_file(configPath))
        decode_rules_file(*text, rules);
}

void App::loadLog() {
    assertWriteLockHeld();
    if (auto text = m_ports.files->read_file(logPath))
        decode_log_file(*text, log);
    m_log_text = "[]";
    m_log_text_entries = 0;
}

void App::loadSettings() {
    assertWriteLockHeld();
    if (auto text = m_ports.files->read_file(settingsPath))
        decode_settings_file(*text, settings);
}

void App::saveRules() {
    assertWriteLockHeld();
    saveText(*m_ports.files, configPath, encode_rules(rules, JsonLayout::Pretty));
}

void App::saveLog() {
    assertWriteLockHeld();
    // ClearLogs empties the list; anything shorter than what was encoded starts the text anew.
    if (m_log_text_entries > log.size()) {
        m_log_text = "[]";
        m_log_text_entries = 0;
    }
    append_log_entries_pretty(m_log_text, log, m_log_text_entries);
    m_log_text_entries = log.size();
    saveText(*m_ports.files, logPath, m_log_text);
}

void App::saveSettings() {
    assertWriteLockHeld();
    saveText(*m_ports.files, settingsPath, encode_settings(settings, JsonLayout::Pretty));
}

void App::assertWriteLockHeld() const {
    if (mu.is_held_for_writing_by_this_thread())
        return;
    std::fputs("morvenhalt: the application state was reached without its lock\n", stderr);
    std::abort();
}

void App::runTask(std::function<void()> work) {
    std::lock_guard guard(m_tasks_mutex);
    m_tasks.emplace_back(std::move(work));
}

} // namespace morvenhalt
