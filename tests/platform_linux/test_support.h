#pragma once

// What the platform tests share: temporary folders, unique process names, child processes that
// are always cleaned up, environment changes that are undone, and running code as another user.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt::test {

// A fresh folder, removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// A name no other process has, short enough (at most 15 bytes) that even the kernel's command
// name holds it whole.
std::string unique_name();

// Sets or unsets an environment variable and restores it at the end of the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// Changes the current folder and goes back at the end of the scope.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& folder);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    std::string m_saved;
};

// A process the test started; killed and reaped at the end of the scope unless already reaped.
class ChildProcess {
  public:
    // Runs the program at path with argv[0] = path; pid() is -1 when it could not be started.
    explicit ChildProcess(const std::string& path, const std::vector<std::string>& args = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return m_pid; }
    // Waits up to the limit for it to end; its wait status, or nullopt if it is still running.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    pid_t m_pid = -1;
};

// Copies the file to dir/name, executable.
std::string copy_executable(const std::string& from, const std::string& dir,
                            const std::string& name);
// Writes an executable script.
void write_script(const std::string& path, const std::string& text);
void write_file(const std::string& path, const std::string& text);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
// The permission bits of path itself (a link is not followed); a failing check when it is missing.
mode_t file_mode(const std::string& path);

// Polls the condition until it holds or the limit passes; whether it held. The limit only bounds
// a failing test; nothing here measures how long anything took.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether the process exists and has not ended (a zombie has ended).
bool is_alive(pid_t pid);

// Runs the function in a child process with the user and group ids of "nobody" and gives back
// the text it returned; nullopt when the child could not switch or failed. Only root can do
// this; callers skip otherwise.
std::optional<std::string> run_as_nobody(const std::function<std::string()>& body);

struct ProgramOutput {
    int exit_code = -1;
    std::string output;
};
// Runs a program with exactly the given environment and waits for it, capturing standard output.
ProgramOutput run_with_environment(const std::string& path, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment);
// Our environment as NAME=value strings, whole or without the named variable.
std::vector<std::string> our_environment();
std::vector<std::string> environment_without(const std::string& name);

} // namespace morvenhalt::test
