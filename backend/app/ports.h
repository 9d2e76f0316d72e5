#pragma once

// The engine reaches the operating system only through these ports. The production build passes
// the running OS's implementations (see production_ports.h); tests pass fakes they control.

#include "time_text.h"

#include <chrono>
#include <cstdint>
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
};

// Whole seconds since the last keyboard or mouse input; 0 when unknown.
class IdleMeter {
  public:
    virtual ~IdleMeter() = default;
    virtual std::int64_t idle_seconds() = 0;
};

// Switches the display off. Never fails, never blocks for long.
class DisplayPower {
  public:
    virtual ~DisplayPower() = default;
    virtual void turn_off() = 0;
};

enum class CaptureOutput { No, Yes };

struct CommandResult {
    // Set when the program could not be found or started: a text that names the cause.
    std::optional<std::string> start_error;
    // Wide enough for every Windows exit code (a DWORD), which a crash makes as large as
    // 0xC0000005.
    std::int64_t exit_code = 0;
    // Standard output and standard error together, in the order written, byte for byte.
    std::string output;
};

// Runs a program with an argument list and waits for it. The engine asks for exactly the
// Windows commands ("taskkill" /F /IM name, "cmd" /C start "" name); the Linux layer gives the
// same effect with Linux means.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& program, const std::vector<std::string>& args,
                              CaptureOutput capture) = 0;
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

// Whole-file reads and crash-safe whole-file writes.
class FileStore {
  public:
    virtual ~FileStore() = default;
    virtual std::optional<std::string> read_file(const std::string& path) = 0;
    // Writes through a temporary file in the same folder that then replaces the target, so a
    // failure at any point leaves the previous file intact. Returns an error text on failure.
    virtual std::optional<std::string> write_file_atomically(const std::string& path,
                                                             const std::string& bytes) = 0;
    // Creates the folder and any missing parents with permission bits 0755.
    virtual void create_directories(const std::string& path) = 0;
    // Whether something exists at the path: true, false, or nullopt when examining it failed.
    virtual std::optional<bool> exists(const std::string& path) = 0;
    virtual std::optional<std::string> rename(const std::string& from, const std::string& to) = 0;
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
};

} // namespace morvenhalt
