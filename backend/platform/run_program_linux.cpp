/*
 * Runs a program to its end and hands back its exit code and, on request, its output. The name is
 * resolved along PATH, the child's streams and signals are set up through posix_spawn, and the
 * pipe is drained before the child is waited for. Small owner classes release descriptors and
 * spawn settings on every return path. A program that never started is told apart by start_error.
 */
#include "programs_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace morvenhalt {
namespace {

// The regular file test matters because a folder that may be entered also passes X_OK.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
    // A PATH that is set but empty is returned as it is; find_program then sees one empty entry,
    // the current folder.
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    // What execvp uses when PATH is not set.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    // The size counts the terminating null, which the resize below removes: "/bin:/usr/bin" is
    // reported as 14 and ends up 13 long. A size of 0 means there is no value.
    std::string fallback(size, '\0');
    ::confstr(_CS_PATH, fallback.data(), size);
    fallback.resize(size > 0 ? size - 1 : 0);
    return fallback;
}

// Closes the file descriptor at the end of a scope.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    ~FileDescriptor() { reset(); }
    // A copy would close the same number twice, perhaps after it had been given to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes what is held and takes ownership of fd; -1 means holding nothing. Never pass the
    // descriptor already held, as it would be closed and kept.
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// The attributes every program we wait for is started with: no signal blocked or ignored just
// because our process blocks or ignores it.
class SpawnAttributes {
  public:
    // Both sets take effect only through the flags set last. Ignored signals and the blocked mask
    // otherwise survive exec.
    SpawnAttributes() {
        ::posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &all);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes;
};

// Owns the list of descriptor changes the child makes before exec. They run in the order they were
// added.
class SpawnFileActions {
  public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// Reaps the child, so no zombie remains. Exit status 3 gives 3, and death by SIGKILL (9) gives
// 137; -1 means the status could not be learned. A wait interrupted by a signal is taken up again.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // Killed by a signal: report it as shells do.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        return is_executable_file(name) ? std::optional(name) : std::nullopt;
    }
    const std::string path = search_path();
    std::size_t begin = 0;
    for (;;) {
        // With PATH "/a::/b" and the name "x" this tries "/a/x", "./x" and "/b/x". A trailing
        // colon leaves one last empty entry, since begin then equals the length and substr still
        // accepts it.
        const std::size_t end = path.find(':', begin);
        std::string folder = path.substr(begin, end == std::string::npos ? end : end - begin);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return std::nullopt;
        }
        begin = end + 1;
    }
}

CommandResult run_program(const std::string& program, const std::vector<std::string>& args,
                          CaptureOutput capture) {
    CommandResult result;
    // A path is tried as it is, so that the system's own reason reaches the error.
    const auto path =
        program.find('/') == std::string::npos ? find_program(program) : std::optional(program);
    if (!path) {
        result.start_error = "\"" + program + "\" was not found along PATH";
        return result;
    }
    // These pointers borrow from program and args, which outlive the spawn. The first is the name
    // as given, not the path found.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // The order of these actions matters: the pipe must be copied onto the output streams before
    // the last action closes everything above them. Input from /dev/null gives the program end of
    // file at once.
    SpawnFileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    FileDescriptor read_end;
    FileDescriptor write_end;
    if (capture == CaptureOutput::Yes) {
        int fds[2];
        // Close-on-exec keeps a program started meanwhile by another thread from inheriting the
        // write end and delaying our end of file. The copies made by dup2 do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            result.start_error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return result;
        }
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        // One pipe for both streams keeps their bytes in the order they were written.
        ::posix_spawn_file_actions_adddup2(actions.get(), fds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(actions.get(), fds[1], STDERR_FILENO);
    }
    // Our other descriptors (sockets, the X connection, files) are none of its business.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    SpawnAttributes attributes;
    pid_t pid = 0;
    const int error =
        ::posix_spawn(&pid, path->c_str(), actions.get(), attributes.get(), argv.data(), environ);
    // Our write end must be closed before reading, or the loop below would never see end of file.
    write_end.reset();
    // posix_spawn returns the error number itself and does not report through errno.
    if (error != 0) {
        result.start_error = "cannot start \"" + program + "\": " + std::strerror(error);
        return result;
    }
    // Read before waiting: a child that fills the pipe blocks until someone reads, and would never
    // exit. The loop ends when the last holder of the write end closes it, which may be a process
    // the program started.
    if (capture == CaptureOutput::Yes) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A read error ends the loop like end of file, keeping the output gathered so far.
            if (n <= 0) {
                break;
            }
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    result.exit_code = wait_for(pid);
    return result;
}

} // namespace morvenhalt
