#pragma once

// The one application object: the rules, the event log and the settings in memory, guarded by one
// reader-writer lock, and every operation the page, the tray and the rule checker call.

#include "fair_shared_mutex.h"
#include "ports.h"
#include "records.h"
#include "shell_context.h"
#include "stop_signal.h"
#include "storage.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvenhalt {

// An operation's error: nullopt on success, else the text the page sees.
using Error = std::optional<std::string>;

inline constexpr const char* kAppVersion = "2.0.1";
inline constexpr const char* kRuleNotFound = "правило не найдено";

// log.json holds at most this many entries: past it, all but the newest kLogEntriesKept move to
// an archive file beside it, so that the cost of one entry stays bounded.
inline constexpr std::size_t kLogEntriesBound = 10'000;
inline constexpr std::size_t kLogEntriesKept = 1'000;

struct AppTimings {
    std::chrono::milliseconds checker_period{5000};
    std::chrono::milliseconds quit_stop_delay{100};
    std::chrono::milliseconds close_quit_delay{200};
};

class App {
  public:
    // Tests build an App with fakes; NewApp wires the running OS's implementations.
    explicit App(Ports ports, AppTimings timings = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle.
    void Startup(ShellContext* context);
    void Shutdown(ShellContext* context);

    // Event log.
    std::vector<LogEntry> GetLogs();
    void ClearLogs();

    // Rules.
    std::string GetAppVersion();
    std::vector<Rule> GetRules();
    std::optional<TimerFigures> GetRemainingTime(const std::string& id);
    Error CreateRule(Rule rule);
    Error UpdateRule(const Rule& rule);
    Error DeleteRule(const std::string& id);
    Error DuplicateRule(const std::string& id);
    Error ToggleRule(const std::string& id);
    void ToggleRunning();
    bool IsRunning();

    // Settings and start at logon.
    Settings GetSettings();
    std::string GetCloseBehavior();
    Error SaveSettings(const Settings& settings);
    Error EnableAutoStart();
    Error DisableAutoStart();
    bool IsAutoStartEnabled();

    // Process catalogue.
    std::vector<ProcessInfo> GetProcesses();

    // Window operations.
    void ShowNotification(const std::string& title, const std::string& message);
    void ShowWindow();
    void HideWindow();
    void OpenSettings();
    void Quit();
    bool IsQuitting();
    void RequestClose();

    // Tray.
    void setTray(std::shared_ptr<TrayControl> tray);
    void StartTray();
    void StopTray();
    // The tray's exit item: quit without asking, whatever the close behaviour.
    void quitFromTray();

    // The nearest remaining time of an active, enabled timer above 0, for the tray; nullopt when
    // there is none. Takes the read lock while it walks the rules.
    std::optional<double> nearestTimerRemaining();

    // Internal operations, public for tests and the checker thread. Callers hold the lock.
    void loadRules();
    void loadLog();
    void loadSettings();
    void saveRules();
    void saveLog();
    void saveSettings();
    void addLogEntry(const std::string& message, const std::string& level);
    void startRuleChecker();
    void checkRules();
    double getRuleRemaining(const Rule& rule);
    void executeRule(Rule& rule);

    // Whether this copy holds the storage folder's lock. One that does not must end without
    // touching the folder: another copy of the program works there.
    bool ownsStorage() const { return m_owns_storage; }
    const std::string& storageFolder() const { return m_storage_folder; }

    ShellContext* context() const { return ctx.load(std::memory_order_acquire); }
    StopSignal& stopSignal() { return stopChan; }
    FairSharedMutex& lock() { return mu; }
    const Ports& ports() const { return m_ports; }

    // Fields, named as the rest of the program speaks of them. Guarded by mu unless noted.
    std::atomic<ShellContext*> ctx{nullptr}; // written once by Startup
    std::vector<Rule> rules;
    std::vector<LogEntry> log;
    Settings settings;
    std::string configPath;   // set once
    std::string logPath;      // set once
    std::string settingsPath; // set once
    StopSignal stopChan;
    bool isRunning = true;
    FairSharedMutex mu;
    bool quitting = false;

  private:
    void freeze(Rule& rule, const Time& now);
    void thaw(Rule& rule, const Time& now);
    std::string newRuleId();
    // Reads one stored file with decode; what loaded of it, where anything but Whole would be
    // lost by the next save.
    template <typename Decode> Loaded loadFile(const std::string& path, Decode decode);
    // Saves one stored file and tells what the save has to tell: in the log, on the diagnostics
    // stream and, for a failure, to the page.
    void saveFile(const std::string& path, SaveState& state, const std::string* text);
    void saveFile(const std::string& path, SaveState& state,
                  const std::optional<std::string>& text) {
        saveFile(path, state, text ? &*text : nullptr);
    }
    void reportSave(const std::string& path, const SaveOutcome& outcome);
    // Moves all but the newest entries of an overfull log into an archive file; they stay in
    // the log when the archive cannot be written.
    void archiveOlderLogEntries();
    // Runs work on a task of its own; the task is joined when the App goes away.
    void runTask(std::function<void()> work);

    Ports m_ports;
    AppTimings m_timings;
    std::shared_ptr<TrayControl> m_tray;
    std::thread m_checker;
    std::mutex m_tasks_mutex;
    std::vector<std::thread> m_tasks;
    std::int64_t m_last_rule_id_ns = 0;
    std::string m_storage_folder; // set once
    bool m_owns_storage = true;   // set once
    // Guarded by mu, as the saves are.
    SaveState m_rules_state;
    SaveState m_log_state;
    SaveState m_settings_state;
    SaveState m_archive_state;
    // The log only grows between clearings and archivings, so its file text is kept and extended
    // entry by entry instead of encoding up to kLogEntriesBound entries for every new one.
    std::string m_log_text = "[]";
    std::size_t m_log_text_entries = 0;
};

// The production application object for the running OS.
std::unique_ptr<App> NewApp();

// Free functions of the engine.
void migrateOldFiles(const std::string& home, const std::string& storage);
void migrateOldFiles(const std::string& home, const std::string& storage, FileStore& files,
                     Diagnostics& diagnostics);
std::string getActionsDescription(const std::vector<Action>& actions);
// How long a timer has been frozen by now: nullopt when it is not frozen, or when its freeze
// instant does not read.
std::optional<std::int64_t> frozenSpanNs(const Rule& rule, const Time& now);

} // namespace morvenhalt
