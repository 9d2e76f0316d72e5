#pragma once

// Small fakes for the shell and tray tests: an App on ports the test controls, with a clock whose
// sleepers wait for the test to move time on, and a shell context that records what it was asked.

#include "app.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvenhalt::fakes {

// Wall and monotonic time move only when the test says so. A sleeper waits until time has moved
// past its deadline, unless the clock is told to move time itself on every sleep.
class SteppedClock final : public Clock {
  public:
    enum class Sleeping { WaitsForTest, MovesTime };

    explicit SteppedClock(Sleeping sleeping = Sleeping::WaitsForTest) : m_sleeping(sleeping) {
        m_wall.unix_seconds = 1773469613; // 2026-03-14T06:26:53Z
        m_wall.offset_seconds = 3 * 3600;
    }

    Time now() override {
        std::lock_guard guard(m_mutex);
        Time time = m_wall;
        time.monotonic_ns = m_monotonic_ns;
        return time;
    }
    std::int64_t monotonic_ns() override {
        std::lock_guard guard(m_mutex);
        return m_monotonic_ns;
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        std::unique_lock lock(m_mutex);
        m_sleeps.push_back(duration);
        if (m_sleeping == Sleeping::MovesTime) {
            move(duration);
            return;
        }
        const std::int64_t deadline = m_monotonic_ns + std::chrono::nanoseconds(duration).count();
        ++m_sleepers;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_monotonic_ns >= deadline || m_released; });
        --m_sleepers;
    }

    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard guard(m_mutex);
        move(duration);
    }
    // Waits (for real, without a deadline) until this many threads sleep on the clock.
    void wait_for_sleepers(int count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_sleepers >= count; });
    }
    // Wakes every sleeper for good, so threads that loop on the clock can be joined.
    void release_all() {
        std::lock_guard guard(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<std::chrono::milliseconds> sleeps() {
        std::lock_guard guard(m_mutex);
        return m_sleeps;
    }

  private:
    void move(std::chrono::nanoseconds duration) {
        const std::int64_t ns = duration.count();
        m_monotonic_ns += ns;
        const std::int64_t total = m_wall.nanoseconds + ns % 1'000'000'000;
        m_wall.unix_seconds += ns / 1'000'000'000 + total / 1'000'000'000;
        m_wall.nanoseconds = static_cast<std::int32_t>(total % 1'000'000'000);
        m_changed.notify_all();
    }

    Sleeping m_sleeping;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Time m_wall;
    std::int64_t m_monotonic_ns = 1'000'000'000'000;
    int m_sleepers = 0;
    bool m_released = false;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

class SettableIdle final : public IdleMeter {
  public:
    std::int64_t idle_seconds() override { return seconds.load(); }
    std::atomic<std::int64_t> seconds{0};
};

class QuietDisplay final : public DisplayPower {
  public:
    void turn_off() override {}
};

class SucceedingCommands final : public CommandRunner {
  public:
    CommandResult run(const std::string&, const std::vector<std::string>&, CaptureOutput) override {
        return {};
    }
};

class FixedProcesses final : public ProcessLister {
  public:
    std::optional<std::vector<std::string>> list_image_names() override {
        return std::vector<std::string>{"firefox.exe", "explorer.exe"};
    }
};

class MemoryAutoStart final : public AutoStartStore {
  public:
    std::optional<std::string> enable() override {
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> disable() override {
        enabled = false;
        return std::nullopt;
    }
    bool is_enabled() override { return enabled; }
    std::atomic<bool> enabled{false};
};

class MemoryFiles final : public FileStore {
  public:
    std::optional<std::string> read_file(const std::string& path) override {
        std::lock_guard guard(m_mutex);
        const auto found = m_files.find(path);
        if (found == m_files.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::optional<std::string> write_file_atomically(const std::string& path,
                                                     const std::string& bytes) override {
        if (throw_on_write) {
            throw std::runtime_error("disk on fire");
        }
        std::lock_guard guard(m_mutex);
        m_files[path] = bytes;
        return std::nullopt;
    }
    void create_directories(const std::string&) override {}
    void make_private(const std::string&) override {}
    void remove_temporary_files(const std::string&, const std::vector<std::string>&) override {}
    std::optional<bool> exists(const std::string& path) override {
        std::lock_guard guard(m_mutex);
        return m_files.count(path) > 0;
    }
    std::optional<std::string> rename(const std::string& from, const std::string& to) override {
        std::lock_guard guard(m_mutex);
        m_files[to] = m_files[from];
        m_files.erase(from);
        return std::nullopt;
    }
    std::map<std::string, std::string> files() {
        std::lock_guard guard(m_mutex);
        return m_files;
    }
    // A store whose writes throw, as a library might, to show where exceptions stop.
    std::atomic<bool> throw_on_write{false};

  private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
};

class FixedEnvironment final : public Environment {
  public:
    std::string get(const std::string& name) override {
        return name == "APPDATA" ? "/appdata" : name == "HOME" ? "/home/user" : "";
    }
    std::string current_directory() override { return "/work"; }
};

class CollectedDiagnostics final : public Diagnostics {
  public:
    void line(const std::string&) override {}
};

// Everything a test may want to look at or steer, with the App made on it.
struct AppFixture {
    explicit AppFixture(SteppedClock::Sleeping sleeping = SteppedClock::Sleeping::MovesTime)
        : clock(std::make_shared<SteppedClock>(sleeping)) {
        Ports ports;
        ports.clock = clock;
        ports.idle = idle;
        ports.display = std::make_shared<QuietDisplay>();
        ports.commands = std::make_shared<SucceedingCommands>();
        ports.processes = std::make_shared<FixedProcesses>();
        ports.autostart = autostart;
        ports.files = files;
        ports.environment = std::make_shared<FixedEnvironment>();
        ports.diagnostics = std::make_shared<CollectedDiagnostics>();
        AppTimings timings;
        // The checker never fires a rule behind a test's back.
        timings.checker_period = std::chrono::hours(24);
        app = std::make_unique<App>(std::move(ports), timings);
    }

    std::shared_ptr<SteppedClock> clock;
    std::shared_ptr<SettableIdle> idle = std::make_shared<SettableIdle>();
    std::shared_ptr<MemoryAutoStart> autostart = std::make_shared<MemoryAutoStart>();
    std::shared_ptr<MemoryFiles> files = std::make_shared<MemoryFiles>();
    std::unique_ptr<App> app;
};

// A shell context that records every request in order.
class RecordingShell final : public ShellContext {
  public:
    struct Event {
        std::string name;
        nlohmann::json items;
    };

    void emit(const std::string& name, const nlohmann::json& items) override {
        std::lock_guard guard(m_mutex);
        m_events.push_back({name, items});
        m_calls.push_back("emit " + name);
        m_changed.notify_all();
    }
    void show() override { record("show"); }
    void unminimise() override { record("unminimise"); }
    void hide() override { record("hide"); }
    void quit() override { record("quit"); }
    QuestionAnswer question(const std::string& title, const std::string& message) override {
        std::lock_guard guard(m_mutex);
        m_calls.push_back("question " + title + " | " + message);
        m_changed.notify_all();
        return answer;
    }

    std::vector<std::string> calls() {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    std::vector<Event> events() {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    // Waits (for real, without a deadline) until a call with this text has been recorded.
    void wait_for_call(const std::string& call) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            for (const auto& made : m_calls) {
                if (made == call) {
                    return true;
                }
            }
            return false;
        });
    }

    QuestionAnswer answer = QuestionAnswer::Yes;

  private:
    void record(const std::string& call) {
        std::lock_guard guard(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<Event> m_events;
};

} // namespace morvenhalt::fakes
