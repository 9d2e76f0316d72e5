#include "process_names_linux.h"
#include "programs_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace morvenhalt {
namespace {

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Sends the signal to the process read as `process`, making sure it is still that process: the
// name is read again through a handle (pidfd) taken first, so a process id the system reused in
// the meantime for another program is never hit. Returns 0 or the errno of the failure;
// ESRCH means it is gone.
int signal_process(const NamedProcess& process, const std::string& name, int signal) {
    const int pidfd = open_pidfd(process.pid);
    if (pidfd < 0) {
        if (errno != ENOSYS) {
            return errno;
        }
        // A kernel older than 5.3: the plain signal is the best there is.
        return ::kill(process.pid, signal) == 0 ? 0 : errno;
    }
    int result = 0;
    const auto again = read_named_process(process.pid);
    if (!again || again->image_name != name) {
        result = ESRCH;
    } else if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) {
        result = errno;
    }
    ::close(pidfd);
    return result;
}

} // namespace

SignalReport signal_processes_named(const std::string& name, int signal) {
    SignalReport report;
    const ProcessIds ids = list_process_ids();
    if (ids.error) {
        report.error = ids.error;
        return report;
    }
    const pid_t self = ::getpid();
    for (const pid_t pid : ids.pids) {
        if (pid == self) {
            continue;
        }
        const auto process = read_named_process(pid);
        if (!process || process->image_name != name) {
            continue;
        }
        const std::string which = "PID " + std::to_string(pid) + ": ";
        if (process->kernel_thread) {
            report.failures += which + "a kernel thread takes no signals\n";
            ++report.matched;
            continue;
        }
        const int error = signal_process(*process, name, signal);
        if (error == ESRCH) {
            continue; // ended by itself before we got to it
        }
        ++report.matched;
        if (error != 0) {
            report.failures += which + std::strerror(error) + "\n";
            continue;
        }
        ++report.signalled;
    }
    return report;
}

} // namespace morvenhalt
