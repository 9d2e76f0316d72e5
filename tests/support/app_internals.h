#pragma once

// The one way into App's private state, for tests and benchmarks: to plant rules, a log or
// settings before an operation runs, to read what it left, and to run the checker and a rule's
// execution the way the checker thread does. Production code never includes this.
//
// The references below are taken without the lock: use them while no other thread of the App
// runs (no Startup, or the checker's period far away), or with mu() held.

#include "app.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace morvenhalt::testing {

struct AppInternals {
    static std::vector<Rule>& rules(App& app) { return app.rules; }
    static std::vector<LogEntry>& log(App& app) { return app.log; }
    static Settings& settings(App& app) { return app.settings; }
    static bool& isRunning(App& app) { return app.isRunning; }

    static const std::string& configPath(const App& app) { return app.configPath; }
    static const std::string& logPath(const App& app) { return app.logPath; }
    static const std::string& settingsPath(const App& app) { return app.settingsPath; }

    static FairSharedMutex& mu(App& app) { return app.mu; }
    static StopSignal& stopSignal(App& app) { return app.stopChan; }
    static ShellContext* context(const App& app) { return app.context(); }
    // Stores the shell as Startup does, without loading the files or starting the checker.
    static void set_context(App& app, ShellContext* shell) {
        app.ctx.store(shell, std::memory_order_release);
    }

    // The internal operations, each under the lock the engine runs it with.
    static void checkRules(App& app) { app.checkRules(); }
    static void loadRules(App& app) {
        std::unique_lock guard(app.mu);
        app.loadRules();
    }
    static void loadSettings(App& app) {
        std::unique_lock guard(app.mu);
        app.loadSettings();
    }
    static void executeRule(App& app, Rule& rule) {
        std::unique_lock guard(app.mu);
        app.executeRule(rule);
    }
    static double getRuleRemaining(App& app, const Rule& rule) {
        std::shared_lock guard(app.mu);
        return app.getRuleRemaining(rule);
    }
    static void addLogEntry(App& app, const std::string& message, const std::string& level) {
        std::unique_lock guard(app.mu);
        app.addLogEntry(message, level);
    }
    static void saveLog(App& app) {
        std::unique_lock guard(app.mu);
        app.saveLog();
    }

    // Reaches an internal operation without the lock, as a mistake in the engine would: only to
    // show that the engine refuses it.
    static void addLogEntryWithoutLock(App& app) { app.addLogEntry("no lock", "info"); }
    static void saveRulesUnderReadLock(App& app) {
        std::shared_lock guard(app.mu);
        app.saveRules();
    }
};

} // namespace morvenhalt::testing
