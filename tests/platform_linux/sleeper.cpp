// A program that does nothing until it is ended, for tests that find and end processes by name.
// It ends by itself after two minutes so that a test that dies cannot leave it behind for long.
//   (nothing)                   waits; SIGTERM ends it as it ends any program that does not
//                               handle it
//   save-on-term FILE READY     on SIGTERM writes FILE, as a program saving its work would, and
//                               exits with 0
//   ignore-term READY           ignores SIGTERM
// READY is written once the program is set up, so a test never signals it before it can answer.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

bool write_file(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const auto length = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<size_t>(length)) == length;
    return ::close(fd) == 0 && written;
}

[[noreturn]] void wait_forever() {
    for (;;) {
        ::pause();
    }
}

} // namespace

int main(int argc, char** argv) {
    ::alarm(120);
    if (argc == 4 && std::strcmp(argv[1], "save-on-term") == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        if (!write_file(argv[3], "ready\n")) {
            return 3;
        }
        int signal_number = 0;
        ::sigwait(&term, &signal_number);
        return write_file(argv[2], "saved\n") ? 0 : 4;
    }
    if (argc == 3 && std::strcmp(argv[1], "ignore-term") == 0) {
        ::signal(SIGTERM, SIG_IGN);
        if (!write_file(argv[2], "ready\n")) {
            return 3;
        }
        wait_forever();
    }
    if (argc == 1) {
        wait_forever();
    }
    return 2;
}
