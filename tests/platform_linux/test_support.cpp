/*
 * Gives the platform tests scratch files, temporary changes to the process, and child programs.
 * The scoped types save or create something in the constructor and undo it in the destructor, so a
 * test that stops half way still gives back the environment and the current folder. Child programs
 * get argument arrays built by one helper, and their text comes back over a pipe that is read to
 * its end before the child is reaped. The timed wait for a child is built on the general polling
 * loop.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace morvenhalt::test {
namespace {

// Reads until end of file, which a pipe reports only once every write end is closed, so callers
// close their own copy first. An interrupted read is tried again; another error ends the text
// where it stands.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The pointers lead into the strings' own buffers, so texts must outlive them and stay unchanged.
// The closing null marks the end for exec-style calls; with no texts it alone makes an empty list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvh-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string unique_name() {
    static std::mt19937_64 generator{std::random_device{}() ^
                                     static_cast<std::uint64_t>(::getpid())};
    std::ostringstream name;
    // The mask keeps 40 bits, at most 10 hex digits; with the 3 letters that is 13 characters,
    // within the 15 allowed.
    name << "mvh" << std::hex << (generator() & 0xffffffffffULL);
    return name.str().substr(0, 15);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) {
        m_saved = old;
    }
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_saved) {
        ::setenv(m_name.c_str(), m_saved->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedCwd::ScopedCwd(const std::string& folder)
    : m_saved(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(m_saved, ignored);
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pointers_to_argv = pointers(argv);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, pointers_to_argv.data(), environ) ==
        0) {
        m_pid = pid;
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) {
    other.m_pid = -1;
}

ChildProcess::~ChildProcess() {
    // The check matters: kill with -1 would signal every process we may signal. Waiting after the
    // kill leaves no zombie.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait_for_end(std::chrono::milliseconds limit) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    std::optional<int> status;
    wait_until(
        [&] {
            int raw = 0;
            if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
                status = raw;
            }
            return status.has_value();
        },
        limit);
    // A reaped pid can be given to another process, so it is forgotten before the destructor could
    // kill a stranger. A second call therefore gives nullopt.
    if (status) {
        m_pid = -1;
    }
    return status;
}

std::string copy_executable(const std::string& from, const std::string& dir,
                            const std::string& name) {
    const std::string to = dir + "/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
    return to;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void write_script(const std::string& path, const std::string& text) {
    write_file(path, text);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

mode_t file_mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type: 0100755 becomes 0755. After a failed lstat the zeroed struct gives 0.
    return info.st_mode & 07777;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock, so it runs at least once even with a limit of 0,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool is_alive(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return false;
    }
    // The line looks like 12 (name) S 1, and the name itself may hold spaces and brackets, so only
    // the last bracket surely ends it. The state letter is two places further on.
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::optional<std::string> run_as_nobody(const std::function<std::string()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first and the user id last, because after setuid the process no longer has the
        // right to change the others.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(2);
        }
        // Runs in the child's copy of memory: what body changes there is lost, and only its text
        // crosses the pipe. Leaving by _exit skips the exit handlers and stream flushes inherited
        // from the tests.
        const std::string text = body();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) {
                ::_exit(3);
            }
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    // Read before waiting: a child with more text than the pipe holds blocks in write until we
    // read, and waiting first would hang both.
    std::string text = read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

ProgramOutput run_with_environment(const std::string& path, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment) {
    ProgramOutput result;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environment;
    auto argv_pointers = pointers(argv);
    auto envp_pointers = pointers(envp);
    int fds[2];
    // Close-on-exec keeps both ends out of the new program; the copy that dup2 puts on standard
    // output does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv_pointers.data(),
                                    envp_pointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error == 0) {
        result.output = read_all(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return result;
}

std::vector<std::string> our_environment() {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        result.emplace_back(*entry);
    }
    return result;
}

std::vector<std::string> environment_without(const std::string& name) {
    std::vector<std::string> result = our_environment();
    // With the equals sign in the comparison, removing PATH leaves PATH_EXTRA=1 in place.
    std::erase_if(result, [&](const std::string& text) { return text.starts_with(name + "="); });
    return result;
}

} // namespace morvenhalt::test
