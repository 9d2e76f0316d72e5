#pragma once

// The fakes of the engine's ports and of what the engine calls back, for every test folder and
// the benchmarks: a clock that moves only when told (or when the engine sleeps, or, in its other
// mode, wakes its sleepers only when the test moves time on), idle seconds, program and power
// control and a command runner that record what they were asked, process listings and load
// figures the test sets, an in-memory file store that records every write, diagnostics that
// collect their lines, and a shell, a tray and a warning notifier that record what they were
// asked.

#include "app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvenhalt::testing {

// How long a test waits for a state another thread brings about before it gives up. Generous,
// since the machines are shared and slow: a wait that takes this long has failed.
inline constexpr std::chrono::seconds kPatience{60};

// Polls the condition until it holds; false when the patience ran out first.
[[nodiscard]] inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
    // How the engine's sleeps pass. MovesTime: a sleep moves both clocks on by its length and
    // returns at once. WaitsForTest: a sleeper waits until the test has moved time past its end
    // (or released every sleeper), so a test can see what happens while something sleeps.
    enum class Sleeping { MovesTime, WaitsForTest };

    // 2026-03-14T09:26:53.5+03:00: a non-zero offset and a fraction.
    explicit FakeClock(Sleeping sleeping = Sleeping::MovesTime) : m_sleeping(sleeping) {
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
    void sleep_for(std::chrono::milliseconds duration) override {
        {
            std::unique_lock guard(m_mutex);
            m_sleeps.push_back(duration);
            if (m_sleeping == Sleeping::MovesTime) {
                move(duration);
            } else {
                const std::int64_t end = m_monotonic + std::chrono::nanoseconds(duration).count();
                ++m_sleepers;
                m_changed.notify_all();
                m_changed.wait(guard, [&] { return m_monotonic >= end || m_released; });
                --m_sleepers;
            }
        }
        if (on_sleep)
            on_sleep(duration);
    }

    // The stoppable wait of a fired rule: as sleep_for, but the stop signal ends it at once. While
    // sleeps are held it waits (for real) until the test lets it go or the signal is raised.
    bool sleep_unless_stopped(std::chrono::milliseconds duration, const StopSignal& stop) override {
        {
            std::unique_lock guard(m_mutex);
            if (m_holding || m_sleeping == Sleeping::WaitsForTest) {
                const std::int64_t end = m_monotonic + std::chrono::nanoseconds(duration).count();
                const bool held = m_holding;
                ++(held ? m_held_sleepers : m_sleepers);
                m_changed.notify_all();
                // The stop signal has a lock of its own and cannot wake this wait: it is looked at
                // often instead.
                const auto done = [&] {
                    return stop.is_raised() ||
                           (held ? !m_holding : m_monotonic >= end || m_released);
                };
                while (!done())
                    m_changed.wait_for(guard, std::chrono::milliseconds(5));
                --(held ? m_held_sleepers : m_sleepers);
                m_changed.notify_all();
                if (!held && !stop.is_raised()) {
                    m_sleeps.push_back(duration);
                    guard.unlock();
                    if (on_sleep)
                        on_sleep(duration);
                    return false;
                }
            }
        }
        if (stop.is_raised())
            return true;
        sleep_for(duration);
        return stop.is_raised();
    }
    // Holds every stoppable wait until release_sleeps, whichever way the clock sleeps.
    void hold_sleeps() {
        std::lock_guard guard(m_mutex);
        m_holding = true;
    }
    void release_sleeps() {
        std::lock_guard guard(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // Waits until this many stoppable waits are held; false when they never were within the
    // patience.
    [[nodiscard]] bool wait_for_held_sleepers(int count) {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kPatience, [&] { return m_held_sleepers >= count; });
    }

    // Real time passes: both clocks move, and sleepers whose time is up wake.
    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard guard(m_mutex);
        move(duration);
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
    // WaitsForTest: waits until at least this many threads sleep on the clock; false when they
    // never did within the patience.
    [[nodiscard]] bool wait_for_sleepers(int count) {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kPatience, [&] { return m_sleepers >= count; });
    }
    // WaitsForTest: wakes every sleeper for good, so threads that loop on the clock can end.
    void release_all() {
        std::lock_guard guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Called after each sleep, for tests that follow the order of what the engine does.
    std::function<void(std::chrono::milliseconds)> on_sleep;

  private:
    void move(std::chrono::nanoseconds duration) {
        add_wall(duration.count());
        m_monotonic += duration.count();
        m_changed.notify_all();
    }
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

    const Sleeping m_sleeping;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Time m_wall;
    std::int64_t m_monotonic = 1'000'000'000'000;
    int m_sleepers = 0;
    bool m_released = false;
    std::vector<std::chrono::milliseconds> m_sleeps;
    bool m_holding = false;
    int m_held_sleepers = 0;
};

class FakeIdle final : public IdleMeter {
  public:
    std::int64_t idle_seconds() override {
        ++calls;
        return seconds;
    }
    bool measurable() override { return can_measure; }
    std::atomic<std::int64_t> seconds{0};
    std::atomic<int> calls{0};
    std::atomic<bool> can_measure{true};
};

class FakeDisplay final : public DisplayPower {
  public:
    std::optional<std::string> turn_off() override {
        ++turned_off;
        std::lock_guard guard(m_mutex);
        return error;
    }
    void fail_with(std::optional<std::string> reason) {
        std::lock_guard guard(m_mutex);
        error = std::move(reason);
    }
    std::atomic<int> turned_off{0};

  private:
    std::mutex m_mutex;
    std::optional<std::string> error;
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
    using Listing = std::optional<std::vector<std::string>>;
    // Answers the queued listings in order, then the standing one.
    Listing list_image_names() override {
        std::lock_guard guard(m_mutex);
        ++calls;
        if (!queued.empty()) {
            Listing listing = queued.front();
            queued.pop_front();
            return listing;
        }
        return names;
    }
    void set(Listing listing) {
        std::lock_guard guard(m_mutex);
        names = std::move(listing);
    }
    void queue(std::vector<Listing> listings) {
        std::lock_guard guard(m_mutex);
        queued.insert(queued.end(), listings.begin(), listings.end());
    }
    Listing names = std::vector<std::string>{};
    std::deque<Listing> queued;
    int calls = 0;

  private:
    std::mutex m_mutex;
};

// Program control that records each request as one line ("force a.exe", "ask a.exe",
// "start b.exe") and answers forced closes and starts with the queued results in order, success
// once they run out.
class FakePrograms final : public ProgramControl {
  public:
    CommandResult close_by_force(const std::string& image_name) override {
        return take("force " + image_name);
    }
    std::optional<std::string> ask_to_close(const std::string& image_name) override {
        std::string line = "ask " + image_name;
        if (on_call)
            on_call(line);
        std::lock_guard guard(m_mutex);
        m_calls.push_back(std::move(line));
        return ask_error;
    }
    CommandResult start(const std::string& name) override { return take("start " + name); }

    std::vector<std::string> calls() {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    void answer(std::vector<CommandResult> queued) {
        std::lock_guard guard(m_mutex);
        results.assign(queued.begin(), queued.end());
    }
    std::deque<CommandResult> results;
    std::optional<std::string> ask_error;
    // Called with each request's line, outside the fake's own lock.
    std::function<void(const std::string&)> on_call;

  private:
    CommandResult take(std::string line) {
        if (on_call)
            on_call(line);
        std::lock_guard guard(m_mutex);
        m_calls.push_back(std::move(line));
        if (results.empty())
            return {};
        CommandResult result = results.front();
        results.pop_front();
        return result;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

inline const char* session_action_name(SessionAction action) {
    switch (action) {
    case SessionAction::Shutdown:
        return "shutdown";
    case SessionAction::Restart:
        return "restart";
    case SessionAction::Sleep:
        return "sleep";
    case SessionAction::Hibernate:
        return "hibernate";
    case SessionAction::Lock:
        return "lock";
    case SessionAction::Logout:
        return "logout";
    }
    return "?";
}

class FakePower final : public PowerControl {
  public:
    std::optional<std::string> perform(SessionAction action) override {
        if (on_perform)
            on_perform(action);
        std::lock_guard guard(m_mutex);
        performed.push_back(action);
        return refusal;
    }
    std::vector<SessionAction> performed;
    std::optional<std::string> refusal;
    std::function<void(SessionAction)> on_perform;

  private:
    std::mutex m_mutex;
};

class FakeLoad final : public MachineLoad {
  public:
    LoadFigures read() override {
        std::lock_guard guard(m_mutex);
        ++reads;
        return figures;
    }
    void set(LoadFigures now) {
        std::lock_guard guard(m_mutex);
        figures = now;
    }
    LoadFigures figures;
    int reads = 0;

  private:
    std::mutex m_mutex;
};

// Records each warning shown and withdrawn, and keeps the answer of the one shown last for each
// rule so the test can answer as the user would.
class FakeNotifier final : public WarningNotifier {
  public:
    void show(const std::string& rule_id, const std::string& title, const std::string& body,
              std::function<void(WarningAnswer)> answer) override {
        std::lock_guard guard(m_mutex);
        m_calls.push_back("show " + rule_id + " | " + title + " | " + body);
        m_answers[rule_id] = std::move(answer);
    }
    void withdraw(const std::string& rule_id) override {
        std::lock_guard guard(m_mutex);
        m_calls.push_back("withdraw " + rule_id);
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    // Answers as the user would, on the calling thread, holding no lock of the notifier's.
    void answer(const std::string& rule_id, WarningAnswer answer) {
        std::function<void(WarningAnswer)> callback;
        {
            std::lock_guard guard(m_mutex);
            callback = m_answers.at(rule_id);
        }
        callback(answer);
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, std::function<void(WarningAnswer)>> m_answers;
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
        if (throw_on_write)
            throw std::runtime_error("disk on fire");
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
    // A copy of every file, taken under the store's lock, for tests in which the App's own
    // threads may write while the test reads.
    std::map<std::string, std::string> contents() {
        std::lock_guard guard(m_mutex);
        return files;
    }

    // Read and written by the test directly only while no other thread uses the store.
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
    // A store whose writes throw, as a library might, to show where exceptions stop.
    std::atomic<bool> throw_on_write{false};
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

// Collects every line, in order.
class FakeDiagnostics final : public Diagnostics {
  public:
    void line(const std::string& text) override {
        std::lock_guard guard(m_mutex);
        lines.push_back(text);
    }
    // A copy taken under the lock, for tests in which other threads may still write.
    std::vector<std::string> collected() {
        std::lock_guard guard(m_mutex);
        return lines;
    }
    std::vector<std::string> lines;

  private:
    std::mutex m_mutex;
};

struct EmittedEvent {
    std::string name;
    nlohmann::json items;
};

// A shell context that records every request in order, and the events with their items.
class FakeShell final : public ShellContext {
  public:
    void emit(const std::string& name, const nlohmann::json& items) override {
        std::lock_guard guard(m_mutex);
        m_events.push_back({name, items});
        record_locked("emit " + name);
    }
    void show() override { record("show"); }
    void unminimise() override { record("unminimise"); }
    void hide() override { record("hide"); }
    void minimise() override { record("minimise"); }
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
    std::vector<EmittedEvent> events() {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    // Waits until a call with exactly this text has been recorded; false when none came within
    // the patience.
    [[nodiscard]] bool wait_for_call(const std::string& call) {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kPatience, [&] {
            return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end();
        });
    }

    QuestionAnswer answer = QuestionAnswer::Yes;
    // Runs while the question is open, as the user would take their time to answer.
    std::function<void()> on_question;

  private:
    void record(const std::string& call) {
        std::lock_guard guard(m_mutex);
        record_locked(call);
    }
    void record_locked(const std::string& call) {
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<EmittedEvent> m_events;
};

class FakeTray final : public TrayControl {
  public:
    void start() override { ++starts; }
    void stop() override { ++stops; }
    bool icon_shown() override { return shown; }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> shown{true};
};

// Everything a test needs to build an App on fakes. The storage folder is /data/Morvenhalt (in
// the platform's spelling: use AppInternals::configPath and friends rather than literal paths).
struct FakePorts {
    explicit FakePorts(FakeClock::Sleeping sleeping = FakeClock::Sleeping::MovesTime)
        : clock(std::make_shared<FakeClock>(sleeping)) {}

    std::shared_ptr<FakeClock> clock;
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
    std::shared_ptr<FakePrograms> programs = std::make_shared<FakePrograms>();
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::shared_ptr<FakeLoad> load = std::make_shared<FakeLoad>();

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
        ports.programs = programs;
        ports.power = power;
        ports.load = load;
        return ports;
    }
    std::unique_ptr<App> make_app(AppTimings timings = {}) const {
        return std::make_unique<App>(ports(), timings);
    }
};

// An App on fakes for the layers above the engine (the bridge, the tray, the shell hosts, the
// close path): two programs are running, and the checker never fires a rule behind the test's
// back.
struct AppFixture : FakePorts {
    explicit AppFixture(FakeClock::Sleeping sleeping = FakeClock::Sleeping::MovesTime)
        : FakePorts(sleeping) {
        processes->names = std::vector<std::string>{"firefox.exe", "explorer.exe"};
        AppTimings timings;
        timings.checker_period = std::chrono::hours(24);
        app = make_app(timings);
    }
    std::unique_ptr<App> app;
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

// The names of the events sent, in order, without their arguments; only those of one name when
// it is given.
inline std::vector<std::string> event_names(const std::vector<EmittedEvent>& events,
                                            const std::string& only = "") {
    std::vector<std::string> names;
    for (const EmittedEvent& event : events)
        if (only.empty() || event.name == only)
            names.push_back(event.name);
    return names;
}

} // namespace morvenhalt::testing
