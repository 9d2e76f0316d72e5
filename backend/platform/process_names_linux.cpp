/*
 * Lists process ids from /proc and finds the name under which a process is known. Ids from
 * list_process_ids go one at a time to read_named_process, which gives nullopt when the process
 * has ended in between. The stat file is read first, since it settles whether the process still
 * runs and supplies the fallback name; the exe link is tried after it.
 */
#include "process_names_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace morvenhalt {
namespace {

// PF_KTHREAD from the kernel's sched.h, in the flags field of /proc/PID/stat.
constexpr unsigned long kKernelThreadFlag = 0x00200000;

// Reads in chunks until the end because files in /proc report no useful size beforehand. A signal
// restarts the read; another error ends the loop like the end of the file, so the result may be
// empty, which parse_stat rejects.
std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

struct StatFields {
    std::string command;
    char state = '?';
    unsigned long flags = 0;
};

// /proc/PID/stat is "pid (command) state ppid pgrp session tty tpgid flags ...". The command may
// itself hold spaces and parentheses, so it ends at the last closing parenthesis.
std::optional<StatFields> parse_stat(const std::string& text) {
    // For "42 (a) b) S 1 42 42 0 -1 2097152" open is 3 and close is 8, so the command is the 4
    // characters "a) b". The state is then S, five fields are skipped, and the flags 2097152 equal
    // kKernelThreadFlag.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    StatFields fields;
    fields.command = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::string skipped;
    rest >> fields.state;
    for (int i = 0; i < 5; ++i) { // ppid pgrp session tty tpgid
        rest >> skipped;
    }
    rest >> fields.flags;
    // A missing or non-numeric field leaves the stream failed, so a truncated line gives no
    // half-filled result.
    if (!rest) {
        return std::nullopt;
    }
    return fields;
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ProcessIds list_process_ids() {
    ProcessIds result;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        result.error = std::string("cannot read /proc: ") + std::strerror(errno);
        return result;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name == '\0' || !std::all_of(name, name + std::strlen(name),
                                          [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        result.pids.push_back(static_cast<pid_t>(std::strtol(name, nullptr, 10)));
    }
    ::closedir(dir);
    std::sort(result.pids.begin(), result.pids.end());
    return result;
}

std::optional<NamedProcess> read_named_process(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const auto stat_text = read_small_file(folder + "/stat");
    if (!stat_text) {
        return std::nullopt; // vanished
    }
    const auto fields = parse_stat(*stat_text);
    if (!fields || fields->state == 'Z' || fields->state == 'X') {
        return std::nullopt;
    }
    NamedProcess process;
    process.pid = pid;
    process.kernel_thread = (fields->flags & kKernelThreadFlag) != 0;
    // "/opt/app/tool (deleted)" first loses its suffix and then its folder, leaving "tool".
    if (const auto exe = read_symlink(folder + "/exe")) {
        process.image_name = file_name_of(without_deleted_suffix(*exe));
    } else {
        process.image_name = fields->command;
    }
    return process;
}

std::optional<std::string> read_symlink(const std::string& path) {
    // readlink neither terminates the text nor reports a cut, so a completely filled buffer is
    // ambiguous: a target of exactly 256 bytes is read again with 512.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2); // it may have been cut: try again with more room
    }
}

std::string without_deleted_suffix(std::string path) {
    constexpr std::string_view suffix = " (deleted)";
    if (path.size() > suffix.size() && path.ends_with(suffix)) {
        path.resize(path.size() - suffix.size());
    }
    return path;
}

} // namespace morvenhalt
