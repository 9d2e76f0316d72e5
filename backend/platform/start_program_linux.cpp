#include "programs_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace morvenhalt {
namespace {

// In the grandchild, between fork and exec: only async-signal-safe calls, since the parent may
// have other threads holding locks that were copied locked. Reports a failure to exec through
// the pipe and never returns.
[[noreturn]] void exec_detached(const char* path, char* const* argv, int report_fd) {
    // Move the report pipe above the standard streams before they are replaced.
    const int report = ::fcntl(report_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = 0;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (report < 0 || null_fd < 0) {
        error = errno;
    } else {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (report > STDERR_FILENO + 1) {
            ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            ::sigaction(signal_number, &default_action, nullptr);
        }
        ::execve(path, argv, environ);
        error = errno;
    }
    if (::write(report, &error, sizeof error) < 0) {
        // Nothing more can be done here.
    }
    ::_exit(127);
}

// Starts the program in a session of its own with its standard streams on /dev/null, and does
// not wait for it. It is started by an intermediate process that exits at once, so it is not our
// child: when it ends, the system reaps it and no zombie is left behind. Returns the errno of a
// failure to start it, or 0.
int spawn_detached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0) {
            exec_detached(path.c_str(), argv.data(), report[1]);
        }
        if (child < 0) {
            const int error = errno;
            if (::write(report[1], &error, sizeof error) < 0) {
                // The parent then sees no report and takes it as started; nothing better exists.
            }
        }
        ::_exit(0);
    }
    ::close(report[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe reaches end of file when exec closed it, or holds the errno of a failure.
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

CommandResult failure(const std::string& text) {
    CommandResult result;
    result.start_error = text;
    return result;
}

CommandResult start_program(const std::string& path, const std::string& name) {
    const int error = spawn_detached(path, {name});
    return error == 0 ? CommandResult{}
                      : failure("cannot start \"" + name + "\": " + std::strerror(error));
}

// A leading dash would make xdg-open read a local name as an option.
std::string as_local_argument(const std::string& name) {
    return name.starts_with('-') ? "./" + name : name;
}

CommandResult open_with_desktop(const std::string& name, const std::string& argument) {
    const auto opener = find_program("xdg-open");
    if (!opener) {
        return failure("cannot open \"" + name + "\": xdg-open was not found along PATH");
    }
    const int error = spawn_detached(*opener, {"xdg-open", argument});
    return error == 0 ? CommandResult{}
                      : failure("cannot open \"" + name + "\": " + std::strerror(error));
}

// scheme ":" as in RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool looks_like_address(const std::string& name) {
    const auto colon = name.find(':');
    if (colon == std::string::npos || colon < 2) {
        return false;
    }
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_letter(name[0])) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = name[i];
        if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

} // namespace

CommandResult start_by_name(const std::string& name) {
    if (name.empty()) {
        return failure("nothing to start: the name is empty");
    }
    if (name.find('/') != std::string::npos) {
        if (looks_like_address(name)) {
            return open_with_desktop(name, name);
        }
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) {
            return failure("cannot start \"" + name + "\": " + std::strerror(errno));
        }
        if (S_ISREG(info.st_mode) && ::access(name.c_str(), X_OK) == 0) {
            return start_program(name, name);
        }
        return open_with_desktop(name, as_local_argument(name));
    }
    if (const auto path = find_program(name)) {
        return start_program(*path, name);
    }
    if (looks_like_address(name)) {
        return open_with_desktop(name, name);
    }
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) {
        return open_with_desktop(name, as_local_argument(name));
    }
    return failure("\"" + name + "\" was not found along PATH");
}

} // namespace morvenhalt
