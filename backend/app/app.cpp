#include "app.h"

#include "storage.h"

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
    {
        std::unique_lock guard(mu);
        loadRules();
        loadLog();
        loadSettings();
    }
    startRuleChecker();
}

void App::Shutdown(ShellContext*) {
    stopChan.raise();
}

void App::loadRules() {
    if (auto text = m_ports.files->read_file(configPath))
        decode_rules_file(*text, rules);
}

void App::loadLog() {
    if (auto text = m_ports.files->read_file(logPath))
        decode_log_file(*text, log);
}

void App::loadSettings() {
    if (auto text = m_ports.files->read_file(settingsPath))
        decode_settings_file(*text, settings);
}

void App::saveRules() {
    saveText(*m_ports.files, configPath, encode_rules(rules, JsonLayout::Pretty));
}

void App::saveLog() {
    saveText(*m_ports.files, logPath, encode_log(log, JsonLayout::Pretty));
}

void App::saveSettings() {
    saveText(*m_ports.files, settingsPath, encode_settings(settings, JsonLayout::Pretty));
}

void App::runTask(std::function<void()> work) {
    std::lock_guard guard(m_tasks_mutex);
    m_tasks.emplace_back(std::move(work));
}

} // namespace morvenhalt
