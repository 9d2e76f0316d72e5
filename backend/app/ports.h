#pragma once

// The engine reaches the operating system only through these ports. The production build passes
// the running OS's implementations (see production_ports.h); tests pass fakes they control.

#include "stop_signal.h"
#include "time_text.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// Wall and monotonic time, and sleeping. Faked in tests so no test waits for a countdown.
class Clock {
  public:
    virtual ~Clock() = default;
    // The current local wall-clock time, with the local offset from UTC at this instant.
    virtual Time now() = 0;
    // A monotonic clock in nanoseconds that keeps counting while the computer sleeps and does not
    // move when the wall clock is set (CLOCK_BOOTTIME, QueryInterruptTime).
    virtual std::int64_t monotonic_ns() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
    // Sleeps like sleep_for unless the stop signal is raised first, which ends the wait at once.
    // Returns true when it was raised. The default waits on the steady clock.
    virtual bool sleep_unless_stopped(std::chrono::milliseconds duration, const StopSignal& stop) {
        return stop.wait_for(duration);
    }
};

// Whole seconds since the last keyboard or mouse input; 0 when unknown.
class IdleMeter {
  public:
    virtual ~IdleMeter() = default;
    virtual std::int64_t idle_seconds() = 0;
    // Whether the desktop offers any means of measuring it (asked once at start-up, so the log
    // can say why rules that wait for idleness never fire).
    virtual bool measurable() { return true; }
};

// Switches the display off. Never blocks for long.
class DisplayPower {
  public:
    virtual ~DisplayPower() = default;
    // nullopt once the request was made; otherwise why the desktop offers no way to do it.
    virtual std::optional<std::string> turn_off() = 0;
};

enum class CaptureOutput { No, Yes };

struct CommandResult {
    // Set when the action failed with no exit status to tell of it (the program could not be
    // found or started; a close done without a command could not end every process): a text that
    // names the cause.
    std::optional<std::string> start_error;
    // Wide enough for every Windows exit code (a DWORD), which a crash makes as large as
    // 0xC0000005.
    std::int64_t exit_code = 0;
    // Standard output and standard error together, in the order written, byte for byte.
    std::string output;
};

// Runs a program with an argument list and waits for it. Where a build gives no ProgramControl,
// the engine makes one of this that asks for exactly the Windows commands ("taskkill" /F /IM
// name, "cmd" /C start "" name); the production builds of both OSes give a ProgramControl and
// no command runner.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& program, const std::vector<std::string>& args,
                              CaptureOutput capture) = 0;
};

// The engine's verbs on other programs. Each OS gives them its own means: Windows runs exactly
// taskkill /F /IM and cmd /C start; Linux signals the processes and starts programs itself. A
// result's output is what that OS's means said, never an imitation of another OS's.
class ProgramControl {
  public:
    virtual ~ProgramControl() = default;
    // Ends every process whose image name is image_name, at once and by force.
    virtual CommandResult close_by_force(const std::string& image_name) = 0;
    // Asks every process whose image name is image_name to close (Windows: WM_CLOSE to its
    // top-level windows; Linux: SIGTERM, guarded against a reused process id). Returns an error
    // text when the request could not be made at all; the caller waits and then forces.
    virtual std::optional<std::string> ask_to_close(const std::string& image_name) = 0;
    // Starts a program, or opens a document or address with its usual program.
    virtual CommandResult start(const std::string& name) = 0;
};

// Power and session actions on the computer the program runs on.
enum class SessionAction { Shutdown, Restart, Sleep, Hibernate, Lock, Logout };

class PowerControl {
  public:
    virtual ~PowerControl() = default;
    // Asks the system to do it now, without asking the user again. Returns the system's reason
    // when it refuses (no permission, hibernation not configured, no such service).
    virtual std::optional<std::string> perform(SessionAction action) = 0;
};

// The machine's load, for rules that wait for a busy or a quiet machine.
struct LoadFigures {
    std::optional<double> cpu_percent;    // of all cores, since the previous reading
    std::optional<double> memory_percent; // in use now
    std::optional<double> network_kbps;   // kilobytes per second received and sent, all
                                          // interfaces but loopback, since the previous reading
};

class MachineLoad {
  public:
    virtual ~MachineLoad() = default;
    // A figure is nullopt when it cannot be read, and cpu and network on the first reading.
    virtual LoadFigures read() = 0;
};

// The warning shown before a rule runs: a desktop notification with two answers (Linux), the
// tray's balloon (Windows). Set on App by the start wiring, like the tray; without one the
// warning shows on the page and in the tray only.
enum class WarningAnswer { Postpone, Cancel };

class WarningNotifier {
  public:
    virtual ~WarningNotifier() = default;
    // Shows or replaces the warning for one rule. answer is called at most once, on any thread,
    // when the user picks one of the two answers; it must not be called from inside show. Both
    // calls are made with the application lock held, so they must return at once (post the work
    // to the UI thread), as ShellContext::emit does.
    virtual void show(const std::string& rule_id, const std::string& title, const std::string& body,
                      std::function<void(WarningAnswer)> answer) = 0;
    // Takes the rule's warning away, if it is still shown.
    virtual void withdraw(const std::string& rule_id) = 0;
};

// Lists the running processes. nullopt when the listing fails as a whole; an empty string for a
// process whose image name could not be read.
class ProcessLister {
  public:
    virtual ~ProcessLister() = default;
    virtual std::optional<std::vector<std::string>> list_image_names() = 0;
};

// The start-at-logon entry. Errors are the system's text.
class AutoStartStore {
  public:
    virtual ~AutoStartStore() = default;
    virtual std::optional<std::string> enable() = 0;
    virtual std::optional<std::string> disable() = 0;
    virtual bool is_enabled() = 0;
};

// Whole-file reads and crash-safe whole-file writes of the program's own files, readable by the
// user alone.
class FileStore {
  public:
    virtual ~FileStore() = default;
    // The whole text of a regular file. nullopt when there is none to read: nothing at the path,
    // no access, something that is not a regular file (a folder, a FIFO, a link), or a file
    // larger than kMaxStoredFileBytes. It never waits for a writer.
    virtual std::optional<std::string> read_file(const std::string& path) = 0;
    // Writes through a temporary file in the same folder that then replaces the target, so a
    // failure at any point leaves the previous file intact. The temporary file is made under a
    // name nobody can foresee and only if nothing is at that name, so a link planted in the
    // folder cannot redirect the write. Returns the system's reason on failure.
    virtual std::optional<std::string> write_file_atomically(const std::string& path,
                                                             const std::string& bytes) = 0;
    // Creates the folder and any missing parents, each readable by the user alone (0700).
    virtual void create_directories(const std::string& path) = 0;
    // Takes every other account's access off a folder of the program's own (0700). On Windows a
    // folder under the user's profile is private already and keeps its access as it is.
    virtual void make_private(const std::string& folder) = 0;
    // Removes from the folder what write_file_atomically leaves behind when the process ends in
    // the middle of a write: the temporary files of the named files (and of files whose names
    // start with them), known by the names it gives them, and nothing else. Only the copy that
    // holds the folder's lock may call it, or it could take another copy's write away.
    virtual void remove_temporary_files(const std::string& folder,
                                        const std::vector<std::string>& files) = 0;
    // Whether something exists at the path: true, false, or nullopt when examining it failed.
    virtual std::optional<bool> exists(const std::string& path) = 0;
    virtual std::optional<std::string> rename(const std::string& from, const std::string& to) = 0;
};

// No stored file the program writes comes near this; a larger one is not read at all.
inline constexpr std::uint64_t kMaxStoredFileBytes = 64ull << 20;

// One copy of the program per storage folder: the copy that holds the folder's lock is the only
// one that reads or writes the files there.
enum class InstanceLockState { Taken, HeldElsewhere, Unavailable };

struct InstanceLockResult {
    InstanceLockState state = InstanceLockState::Taken;
    // Why, when the lock could not be tried at all.
    std::string reason;
};

class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // Takes the lock on a file in the folder and holds it until the process ends; programs the
    // process starts do not inherit it. HeldElsewhere when another copy holds it.
    virtual InstanceLockResult take(const std::string& folder) = 0;
};

// The environment variables the program reads, as UTF-8.
class Environment {
  public:
    virtual ~Environment() = default;
    virtual std::string get(const std::string& name) = 0;
    virtual std::string current_directory() = 0;
};

// Diagnostic lines that no user sees: English, to standard error, with the local time prefix.
class Diagnostics {
  public:
    virtual ~Diagnostics() = default;
    virtual void line(const std::string& text) = 0;
};

// The notification-area icon as the application object sees it; the tray model implements it.
class TrayControl {
  public:
    virtual ~TrayControl() = default;
    virtual void start() = 0;
    // Stops the tray facility once; later calls do nothing.
    virtual void stop() = 0;
    // Whether a tray host shows the icon now, so a hidden window can be brought back from it.
    virtual bool icon_shown() { return true; }
};

struct Ports {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<IdleMeter> idle;
    std::shared_ptr<DisplayPower> display;
    std::shared_ptr<CommandRunner> commands;
    std::shared_ptr<ProcessLister> processes;
    std::shared_ptr<AutoStartStore> autostart;
    std::shared_ptr<FileStore> files;
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Diagnostics> diagnostics;
    // Null where a build has not wired them: the engine then treats the facility as missing.
    std::shared_ptr<ProgramControl> programs;
    std::shared_ptr<PowerControl> power;
    std::shared_ptr<MachineLoad> load;
    // Null in tests: no lock is taken and the App is the only copy.
    std::shared_ptr<InstanceLock> instance;
};

} // namespace morvenhalt
