#include "app.h"

#include "command_program_control.h"
#include "storage.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

App::App(Ports ports, AppTimings timings) : m_ports(std::move(ports)), m_timings(timings) {
    if (!m_ports.programs && m_ports.commands)
        m_ports.programs = makeCommandProgramControl(m_ports.commands);
    const StoragePaths paths = prepareStorage(*m_ports.environment, *m_ports.files,
                                              *m_ports.diagnostics, m_ports.instance.get());
    m_storage_folder = paths.folder;
    m_owns_storage = paths.owned;
    configPath = paths.rules;
    logPath = paths.log;
    settingsPath = paths.settings;
}

App::~App() {
    stopChan.raise();
    if (m_checker.joinable())
        m_checker.join();
    // The stop signal ends every wait of a running rule at once.
    waitForChains();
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

template <typename Decode> Loaded App::loadFile(const std::string& path, Decode decode) {
    if (auto text = m_ports.files->read_file(path)) {
        const Loaded loaded = decode(*text);
        if (loaded != Loaded::Whole)
            m_ports.diagnostics->line(
                "Warning: " + path +
                (loaded == Loaded::Nothing ? " did not load" : " loaded only in part") +
                "; it is kept aside before it is next saved");
        return loaded;
    }
    // Nothing there is no loss; something there that cannot be read is.
    if (m_ports.files->exists(path) == std::optional<bool>(false))
        return Loaded::Whole;
    m_ports.diagnostics->line("Warning: Could not read " + path +
                              "; it is kept aside before it is next saved");
    return Loaded::Nothing;
}

void App::loadRules() {
    assertWriteLockHeld();
    m_rules_state.loaded = loadFile(
        configPath, [this](std::string_view text) { return decode_rules_file(text, rules); });
}

void App::loadLog() {
    assertWriteLockHeld();
    m_log_state.loaded =
        loadFile(logPath, [this](std::string_view text) { return decode_log_file(text, log); });
    m_log_text = "[]";
    m_log_text_entries = 0;
}

void App::loadSettings() {
    assertWriteLockHeld();
    m_settings_state.loaded = loadFile(settingsPath, [this](std::string_view text) {
        return decode_settings_file(text, settings);
    });
}

void App::saveRules() {
    assertWriteLockHeld();
    saveFile(configPath, m_rules_state, encode_rules(rules, JsonLayout::Pretty));
}

void App::saveLog() {
    assertWriteLockHeld();
    if (log.size() > kLogEntriesBound)
        archiveOlderLogEntries();
    // ClearLogs empties the list; anything shorter than what was encoded starts the text anew.
    if (m_log_text_entries > log.size()) {
        m_log_text = "[]";
        m_log_text_entries = 0;
    }
    append_log_entries_pretty(m_log_text, log, m_log_text_entries);
    m_log_text_entries = log.size();
    saveFile(logPath, m_log_state, &m_log_text);
}

void App::saveSettings() {
    assertWriteLockHeld();
    saveFile(settingsPath, m_settings_state, encode_settings(settings, JsonLayout::Pretty));
}

void App::saveFile(const std::string& path, SaveState& state, const std::string* text) {
    // A copy that found another copy working in the folder writes nothing there.
    if (!m_owns_storage)
        return;
    reportSave(path, saveText(*m_ports.files, *m_ports.clock, path, state, text));
}

// Each report is made after the state has changed, so the log entry it adds, which saves log.json
// again, finds nothing more to report: a failing log.json is told once, not once per retry.
void App::reportSave(const std::string& path, const SaveOutcome& outcome) {
    if (outcome.kept_as) {
        m_ports.diagnostics->line("Warning: Kept " + path + " as " + *outcome.kept_as +
                                  " before saving over it");
        addLogEntry(outcome.kept_loaded == Loaded::Nothing
                        ? "Файл " + path + " не удалось прочитать; он перенесён в " +
                              *outcome.kept_as
                        : "Файл " + path + " прочитан не полностью; прежний файл перенесён в " +
                              *outcome.kept_as,
                    "warning");
    }
    if (outcome.failure) {
        m_ports.diagnostics->line("Error: Could not save " + path + ": " + *outcome.failure);
        if (ShellContext* shell = context())
            shell->emit("save-failed",
                        nlohmann::json::array({{{"file", path}, {"reason", *outcome.failure}}}));
        addLogEntry("Не удалось сохранить " + path + ": " + *outcome.failure, "error");
    }
    if (outcome.recovered) {
        m_ports.diagnostics->line("Saved " + path + " again");
        addLogEntry("Файл " + path + " снова сохранён", "success");
    }
}

void App::archiveOlderLogEntries() {
    if (!m_owns_storage)
        return;
    const auto moved = static_cast<std::ptrdiff_t>(log.size() - kLogEntriesKept);
    const std::vector<LogEntry> older(log.begin(), log.begin() + moved);
    const std::string archive =
        datedNameBeside(*m_ports.files, logPath, ".archive-", m_ports.clock->now());
    // Taken out of the log only once they are safely in the archive.
    const auto text = encode_log(older, JsonLayout::Pretty);
    const SaveOutcome outcome =
        saveText(*m_ports.files, *m_ports.clock, archive, m_archive_state, text ? &*text : nullptr);
    if (!m_archive_state.failing) {
        log.erase(log.begin(), log.begin() + moved);
        m_log_text = "[]";
        m_log_text_entries = 0;
        m_ports.diagnostics->line("Moved the " + std::to_string(moved) + " oldest log entries to " +
                                  archive);
    }
    reportSave(archive, outcome);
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
