#pragma once

// The one application object: the rules, the event log and the settings in memory, guarded by one
// reader-writer lock, and every operation the page, the tray and the rule checker call.

#include "fair_shared_mutex.h"
#include "ports.h"
#include "records.h"
#include "rule_watch.h"
#include "shell_context.h"
#include "stop_signal.h"
#include "storage.h"
#include "version.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvenhalt {

// An operation's error: nullopt on success, else the text the page sees.
using Error = std::optional<std::string>;

inline constexpr const char* kAppVersion = MORVENHALT_VERSION;
inline constexpr const char* kRuleNotFound = "правило не найдено";

// log.json holds at most this many entries: past it, all but the newest kLogEntriesKept move to
// an archive file beside it, so that the cost of one entry stays bounded.
inline constexpr std::size_t kLogEntriesBound = 10'000;
inline constexpr std::size_t kLogEntriesKept = 1'000;

namespace testing {
struct AppInternals;
}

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
    // The live figures of every active, enabled rule that has some: running timers, and rules in
    // their warning time.
    std::vector<std::pair<std::string, LiveFigures>> GetRemainingTimes();
    // A rule in its warning time runs that many minutes from now instead, warned again before.
    Error PostponeRule(const std::string& id, double minutes);
    // A rule in its warning time does not run: it is switched off as ToggleRule would.
    Error CancelRule(const std::string& id);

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
    // Shows the warning before a rule runs outside the page; set before Startup.
    void setWarningNotifier(std::shared_ptr<WarningNotifier> notifier);

    // The nearest remaining time of an active, enabled timer above 0, for the tray; nullopt when
    // there is none. Takes the read lock while it walks the rules.
    std::optional<double> nearestTimerRemaining();
    // The rule whose warning time ends first, for the tray's tooltip; nullopt when none warns.
    struct WarningShown {
        std::string description;
        double remaining_ms = 0;
    };
    std::optional<WarningShown> nearestWarning();

    // The ports the App was made with, for the wiring that builds the tray and the shell beside it.
    const Ports& ports() const { return m_ports; }

    // Whether this copy holds the storage folder's lock. One that does not must end without
    // touching the folder: another copy of the program works there.
    bool ownsStorage() const { return m_owns_storage; }
    const std::string& storageFolder() const { return m_storage_folder; }

  private:
    // Tests and benchmarks reach the state below through this one seam (tests/support).
    friend struct testing::AppInternals;

    // Internal operations. Every public operation takes the lock before it calls them, and those
    // that read or write the state check that the calling thread holds it for writing: one that
    // is reached without it stops the program at once instead of racing.
    void loadRules();
    void loadLog();
    void loadSettings();
    void saveRules();
    void saveLog();
    void saveSettings();
    void addLogEntry(const std::string& message, const std::string& level);
    void startRuleChecker();
    // One pass of the checker. Takes the write lock itself; the rules it fires run on tasks of
    // their own, without the lock.
    void checkRules();
    // Reads only the rule and the clock: callers hold the lock, in either mode, so that the rule
    // does not change under it.
    double getRuleRemaining(const Rule& rule);
    // Runs the rule's actions now, on the calling thread, which must not hold the lock: the lock
    // is taken only to record. Nothing happens when the rule is missing or already running.
    void executeRule(const std::string& id);
    // Waits until no fired rule is running any more.
    void waitForChains();
    void assertWriteLockHeld() const;

    ShellContext* context() const { return ctx.load(std::memory_order_acquire); }
    StopSignal& stopSignal() { return stopChan; }
    FairSharedMutex& lock() { return mu; }

    // A fired rule's run, as it began: the actions are the rule's at the moment it fired.
    struct Chain {
        std::string rule_id;
        std::vector<Action> actions;
        Time fired_at;
        bool outcome_written = false;
    };
    struct ChainState {
        // The rule was edited while it ran: the run's outcome is not written to the new rule.
        bool edited = false;
    };
    enum class StepEnd { Done, Failed, Stopped };
    struct StepResult {
        StepEnd end = StepEnd::Done;
        std::string failure;
        std::string output;
    };

    // Callers hold the lock for writing.
    Chain beginChain(Rule& rule, const Time& now);
    void writeOutcome(Chain& chain, const char* status);
    void endChain(const Chain& chain);
    void startWarning(Rule& rule, RuleWatch& watch, std::int64_t now_ns);
    void showWarning(const Rule& rule, RuleWatch& watch, std::int64_t now_ns);
    void dropWarning(const std::string& id, RuleWatch& watch);
    void forgetWatch(const std::string& id);
    void emitRulesChanged();
    TimerFigures timerFigures(const Rule& rule);
    // Callers hold no lock.
    void runChain(Chain chain);
    void startChainTask(Chain chain);
    StepResult runAction(const Action& action);
    static StepResult fromCommand(const CommandResult& result);
    StepResult closePolitely(const Action& action);
    void record(const std::string& message, const std::string& level);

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

    // The state, named as the rest of the program speaks of it. Guarded by mu unless noted.
    std::atomic<ShellContext*> ctx{nullptr}; // written once by Startup
    std::vector<Rule> rules;
    std::vector<LogEntry> log;
    Settings settings;
    std::string configPath;   // set once, by the constructor
    std::string logPath;      // set once, by the constructor
    std::string settingsPath; // set once, by the constructor
    StopSignal stopChan;      // has a lock of its own
    bool isRunning = true;
    FairSharedMutex mu;
    bool quitting = false;

    Ports m_ports;
    AppTimings m_timings;
    std::shared_ptr<TrayControl> m_tray;
    // The log says once per run why the window was minimised rather than hidden.
    std::atomic<bool> m_said_no_tray{false};
    std::thread m_checker;
    std::mutex m_tasks_mutex;
    std::vector<std::thread> m_tasks;
    std::int64_t m_last_rule_id_ns = 0;
    std::shared_ptr<WarningNotifier> m_notifier;
    // Guarded by mu: what the checker remembers of each rule, and the rules whose run goes on.
    std::map<std::string, RuleWatch> m_watch;
    std::map<std::string, ChainState> m_running;
    // The tasks that run fired rules. A finished task is joined when the next one starts, so a
    // repeating rule leaves no threads behind.
    struct ChainTask {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex m_chain_tasks_mutex;
    std::condition_variable m_chain_tasks_changed;
    std::vector<ChainTask> m_chain_tasks;
    int m_chains_running = 0;
    // Whether the exit question is on the screen now. Guarded by mu.
    bool m_close_question_open = false;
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
