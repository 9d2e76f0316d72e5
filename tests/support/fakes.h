#pragma once

// Fake ports the engine tests control: a clock that moves only when told (or when the engine
// sleeps), idle seconds, a command runner that records what it was asked, an in-memory file store
// that records every write, and a shell that records events.

#include "app.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace morvenhalt::testing {

// A single-use countdown that threads wait on. std::latch would do, but libstdc++ 12 builds its
// waiting on a wait table without futexes on Windows, where a wake-up can be lost and a test hang
// under load; a mutex and a condition variable cannot lose one.
class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : m_count(count) {}
    void count_down() {
        std::lock_guard guard(m_mutex);
        if (m_count > 0 && --m_count == 0)
            m_zero.notify_all();
    }
    void wait() {
        std::unique_lock guard(m_mutex);
        m_zero.wait(guard, [this] { return m_count == 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    std::ptrdiff_t m_count;
};

class FakeClock final : public Clock {
  public:
    // 2026-03-14T09:26:53.5+03:00 by default: a non-zero offset and a fraction.
    FakeClock() {
        m_wall.unix_seconds = 1773469613;
        m_wall.nanoseconds = 500'000'000;
        m_wall.offset_seconds = 3 * 3600;
    }

    Time now() override {
        std::lock_guard guard(m_mutex);
        Time time = m_wall;
        time.monotonic_ns = m_monotonic;
        return time;
    }
    std::int64_t monotonic_ns() override {
        std::lock_guard guard(m_mutex);
        return m_monotonic;
    }
    // Sleeping moves both clocks; nothing really waits.
    void sleep_for(std::chrono::milliseconds duration) override {
        {
            std::lock_guard guard(m_mutex);
            m_sleeps.push_back(duration);
        }
        advance(duration);
        if (on_sleep)
            on_sleep(duration);
    }

    // Real time passes: both clocks move.
    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard guard(m_mutex);
        add_wall(duration.count());
        m_monotonic += duration.count();
    }
    // The machine sleeps: the monotonic clock (boot time) and the wall clock both move on.
    void suspend(std::chrono::nanoseconds duration) { advance(duration); }
    // The user sets the wall clock; the monotonic clock does not move.
    void set_wall_by(std::chrono::nanoseconds delta) {
        std::lock_guard guard(m_mutex);
        add_wall(delta.count());
    }
    void set_wall(Time time) {
        std::lock_guard guard(m_mutex);
        m_wall = time;
        m_wall.monotonic_ns.reset();
    }
    std::vector<std::chrono::milliseconds> sleeps() {
        std::lock_guard guard(m_mutex);
        return m_sleeps;
    }
    // Called after each sleep, for tests that follow the order of what the engine does.
    std::function<void(std::chrono::milliseconds)> on_sleep;

  private:
    void add_wall(std::int64_t ns) {
        std::int64_t total = m_wall.nanoseconds + ns % 1'000'000'000;
        m_wall.unix_seconds += ns / 1'000'000'000;
        if (total < 0) {
            total += 1'000'000'000;
            m_wall.unix_seconds -= 1;
        } else if (total >= 1'000'000'000) {
            total -= 1'000'000'000;
            m_wall.unix_seconds += 1;
        }
        m_wall.nanoseconds = static_cast<std::int32_t>(total);
    }

    std::mutex m_mutex;
    Time m_wall;
    std::int64_t m_monotonic = 1'000'000'000'000;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

class FakeIdle final : public IdleMeter {
  public:
    std::int64_t idle_seconds() override {
        ++calls;
        return seconds;
    }
    std::atomic<std::int64_t> seconds{0};
    std::atomic<int> calls{0};
};

class FakeDisplay final : public DisplayPower {
  public:
    void turn_off() override { ++turned_off; }
    std::atomic<int> turned_off{0};
};

struct CommandCall {
    std::string program;
    std::vector<std::string> args;
    CaptureOutput capture;
};

class FakeCommands final : public CommandRunner {
  public:
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      CaptureOutput capture) override {
        std::lock_guard guard(m_mutex);
        calls.push_back({program, args, capture});
        if (on_run)
            on_run();
        if (!results.empty()) {
            CommandResult result = results.front();
            results.erase(results.begin());
            return result;
        }
        return {};
    }
    std::vector<CommandCall> calls;
    std::vector<CommandResult> results; // answered in order; success once they run out
    std::function<void()> on_run;

  private:
    std::mutex m_mutex;
};

class FakeProcesses final : public ProcessLister {
  public:
    std::optional<std::vector<std::string>> list_image_names() override { return names; }
    std::optional<std::vector<std::string>> names = std::vector<std::string>{};
};

class FakeAutoStart final : public AutoStartStore {
  public:
    std::optional<std::string> enable() override {
        if (error)
            return error;
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> disable() override {
        if (error)
            return error;
        enabled = false;
        return std::nullopt;
    }
    bool is_enabled() override { return enabled; }
    std::atomic<bool> enabled{false};
    std::optional<std::string> error;
};

// Files in memory. Every successful write is also recorded in order, so tests can see which file
// was saved when, relative to the log entries.
class FakeFiles final : public FileStore {
  public:
    std::optional<std::string> read_file(const std::string& path) override {
        std::lock_guard guard(m_mutex);
        const auto it = files.find(path);
        if (it == files.end() || unreadable.count(path))
            return std::nullopt;
        return it->second;
    }
    std::optional<std::string> write_file_atomically(const std::string& path,
                                                     const std::string& bytes) override {
        std::lock_guard guard(m_mutex);
        if (fail_writes || failing_paths.count(path))
            return fail_reason;
        files[path] = bytes;
        unreadable.erase(path);
        writes.push_back(path);
        if (on_write)
            on_write(path, bytes);
        return std::nullopt;
    }
    void create_directories(const std::string& path) override {
        std::lock_guard guard(m_mutex);
        folders.push_back(path);
    }
    void make_private(const std::string& folder) override {
        std::lock_guard guard(m_mutex);
        private_folders.push_back(folder);
    }
    void remove_temporary_files(const std::string& folder,
                                const std::vector<std::string>& of_files) override {
        std::lock_guard guard(m_mutex);
        cleaned_folders.push_back(folder);
        cleaned_files = of_files;
    }
    std::optional<bool> exists(const std::string& path) override {
        std::lock_guard guard(m_mutex);
        if (unexaminable.count(path))
            return std::nullopt;
        return files.count(path) > 0;
    }
    std::optional<std::string> rename(const std::string& from, const std::string& to) override {
        std::lock_guard guard(m_mutex);
        if (failing_renames.count(from))
            return "rename " + from + " " + to + ": permission denied";
        files[to] = files[from];
        files.erase(from);
        if (unreadable.erase(from))
            unreadable.insert(to);
        return std::nullopt;
    }

    std::map<std::string, std::string> files;
    std::vector<std::string> writes;
    std::vector<std::string> folders;
    std::vector<std::string> private_folders;
    std::vector<std::string> cleaned_folders;
    std::vector<std::string> cleaned_files;
    std::set<std::string> unexaminable;
    std::set<std::string> failing_renames;
    // Present in files but cannot be read, as a file without access or a FIFO.
    std::set<std::string> unreadable;
    bool fail_writes = false;
    // Writes of these paths alone fail.
    std::set<std::string> failing_paths;
    std::string fail_reason = "No space left on device";
    // Called after each successful write with the file store locked: it must not call back in.
    std::function<void(const std::string& path, const std::string& bytes)> on_write;

  private:
    std::mutex m_mutex;
};

// The storage folder's lock as another copy would leave it, or free.
class FakeInstanceLock final : public InstanceLock {
  public:
    InstanceLockResult take(const std::string& folder) override {
        taken_in.push_back(folder);
        return result;
    }
    InstanceLockResult result;
    std::vector<std::string> taken_in;
};

class FakeEnvironment final : public Environment {
  public:
    std::string get(const std::string& name) override {
        const auto it = variables.find(name);
        return it == variables.end() ? "" : it->second;
    }
    std::string current_directory() override { return "/cwd"; }
    std::map<std::string, std::string> variables;
};

class FakeDiagnostics final : public Diagnostics {
  public:
    void line(const std::string& text) override {
        std::lock_guard guard(m_mutex);
        lines.push_back(text);
    }
    std::vector<std::string> lines;

  private:
    std::mutex m_mutex;
};

struct EmittedEvent {
    std::string name;
    nlohmann::json items;
};

class FakeShell final : public ShellContext {
  public:
    void emit(const std::string& name, const nlohmann::json& items) override {
        std::lock_guard guard(m_mutex);
        events.push_back({name, items});
        record("emit " + name);
    }
    void show() override { record("show"); }
    void unminimise() override { record("unminimise"); }
    void hide() override { record("hide"); }
    void quit() override { record("quit"); }
    QuestionAnswer question(const std::string& title, const std::string& message) override {
        record("question " + title + " | " + message);
        if (on_question)
            on_question();
        return answer;
    }

    std::vector<std::string> calls() {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    std::vector<EmittedEvent> events;
    QuestionAnswer answer = QuestionAnswer::Yes;
    // Runs while the question is open, as the user would take their time to answer.
    std::function<void()> on_question;

  private:
    void record(const std::string& call) {
        std::lock_guard guard(m_mutex);
        m_calls.push_back(call);
    }
    std::recursive_mutex m_mutex;
    std::vector<std::string> m_calls;
};

class FakeTray final : public TrayControl {
  public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// Everything a test needs to build an App on fakes. The storage folder is /data/Morvenhalt (in
// the platform's spelling: use app->configPath and friends rather than literal paths).
struct FakePorts {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeIdle> idle = std::make_shared<FakeIdle>();
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
    std::shared_ptr<FakeCommands> commands = std::make_shared<FakeCommands>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeAutoStart> autostart = std::make_shared<FakeAutoStart>();
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    std::shared_ptr<FakeEnvironment> environment = [] {
        auto env = std::make_shared<FakeEnvironment>();
        env->variables["APPDATA"] = "/data";
        return env;
    }();
    std::shared_ptr<FakeDiagnostics> diagnostics = std::make_shared<FakeDiagnostics>();

    Ports ports() const {
        Ports ports;
        ports.clock = clock;
        ports.idle = idle;
        ports.display = display;
        ports.commands = commands;
        ports.processes = processes;
        ports.autostart = autostart;
        ports.files = files;
        ports.environment = environment;
        ports.diagnostics = diagnostics;
        return ports;
    }
    std::unique_ptr<App> make_app(AppTimings timings = {}) const {
        return std::make_unique<App>(ports(), timings);
    }
};

// Records as the page or a stored file would carry them.

inline Action action(std::string type, std::string process_name = "", double delay = 0) {
    return Action{std::move(type), std::move(process_name), delay};
}

// An active, enabled timer created at the given instant.
inline Rule timer_rule(std::string id, double minutes, Time created_at,
                       std::vector<Action> actions = {}) {
    Rule rule;
    rule.ID = std::move(id);
    rule.Condition = "timer";
    rule.TimerMinutes = minutes;
    rule.CreatedAt = created_at;
    rule.Status = "active";
    rule.Enabled = true;
    rule.Actions = std::move(actions);
    return rule;
}

// An active, enabled schedule rule for the given HH:MM.
inline Rule schedule_rule(std::string id, std::string hour_minute,
                          std::vector<Action> actions = {}) {
    Rule rule;
    rule.ID = std::move(id);
    rule.Condition = "schedule";
    rule.ScheduleTime = std::move(hour_minute);
    rule.Status = "active";
    rule.Enabled = true;
    rule.Actions = std::move(actions);
    return rule;
}

// The instant a stored file names: it carries no monotonic reading, as after a restart.
inline Time stored_time(const std::string& rfc3339) {
    return parse_rfc3339(rfc3339).value();
}

inline std::vector<std::string> messages(const std::vector<LogEntry>& log) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : log)
        texts.push_back(entry.Message);
    return texts;
}

} // namespace morvenhalt::testing
