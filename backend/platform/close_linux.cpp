#include "commands_linux.h"
#include "process_names_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace morvenhalt {
namespace {

constexpr int kExitNoneMatched = 128;
constexpr int kExitSomeNotEnded = 1;

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends SIGKILL to the process read as `process`, making sure it is still that process: the
// name is read again through a handle (pidfd) taken first, so a process id the system reused in
// the meantime for another program is never hit. Returns 0 or the errno of the failure;
// ESRCH means it is gone.
int kill_process(const NamedProcess& process, const std::string& name) {
    const int pidfd = open_pidfd(process.pid);
    if (pidfd < 0) {
        if (errno != ENOSYS) {
            return errno;
        }
        // A kernel older than 5.3: the plain signal is the best there is.
        return ::kill(process.pid, SIGKILL) == 0 ? 0 : errno;
    }
    int result = 0;
    const auto again = read_named_process(process.pid);
    if (!again || again->image_name != name) {
        result = ESRCH;
    } else if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) {
        result = errno;
    }
    ::close(pidfd);
    return result;
}

std::string process_words(const std::string& name, pid_t pid) {
    return "The process \"" + name + "\" with PID " + std::to_string(pid);
}

} // namespace

CommandResult close_by_image_name(const std::string& name) {
    CommandResult result;
    const ProcessIds ids = list_process_ids();
    if (ids.error) {
        result.start_error = ids.error;
        return result;
    }
    const pid_t self = ::getpid();
    int ended = 0;
    int not_ended = 0;
    for (const pid_t pid : ids.pids) {
        if (pid == self) {
            continue;
        }
        const auto process = read_named_process(pid);
        if (!process || process->image_name != name) {
            continue;
        }
        if (process->kernel_thread) {
            result.output += "ERROR: " + process_words(name, pid) +
                             " could not be terminated.\nReason: it is a kernel thread.\n";
            ++not_ended;
            continue;
        }
        const int error = kill_process(*process, name);
        if (error == ESRCH) {
            continue; // ended by itself before we got to it
        }
        if (error != 0) {
            result.output += "ERROR: " + process_words(name, pid) +
                             " could not be terminated.\nReason: " + std::strerror(error) + ".\n";
            ++not_ended;
            continue;
        }
        result.output += "SUCCESS: " + process_words(name, pid) + " has been terminated.\n";
        ++ended;
    }
    if (ended == 0 && not_ended == 0) {
        result.output = "ERROR: The process \"" + name + "\" not found.\n";
        result.exit_code = kExitNoneMatched;
    } else if (not_ended > 0) {
        result.exit_code = kExitSomeNotEnded;
    }
    return result;
}

} // namespace morvenhalt
