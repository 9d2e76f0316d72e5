#pragma once

// How a running process is named on Linux. The process listing and "close" both use this, so a
// name the catalogue shows is exactly the name "close" matches.
//
// The image name is the file name of the process's executable, read from /proc/PID/exe. Where
// that link cannot be read (another user's process when we are not root, a kernel thread), it is
// the command name the kernel keeps in /proc/PID/stat: the executable's file name cut to 15 bytes
// unless the process renamed itself. A process that has ended and waits to be reaped (a zombie)
// is no longer running and has no name.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

struct ProcessIds {
    // Ascending.
    std::vector<pid_t> pids;
    // Set when /proc could not be read at all.
    std::optional<std::string> error;
};

// Every process visible in /proc.
ProcessIds list_process_ids();

struct NamedProcess {
    pid_t pid = 0;
    std::string image_name;
    // Kernel threads ignore every signal, so they can never be ended.
    bool kernel_thread = false;
};

// The process named by the rule above; nullopt when it has vanished or is a zombie.
std::optional<NamedProcess> read_named_process(pid_t pid);

// The target of a symbolic link, or nullopt with errno set.
std::optional<std::string> read_symlink(const std::string& path);

// The kernel appends " (deleted)" to the link of an executable whose file was removed or replaced
// (an upgrade while it runs); the program's name is the path without it.
std::string without_deleted_suffix(std::string path);

} // namespace morvenhalt
