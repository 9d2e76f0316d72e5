#include "browser_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace morvenhalt {

std::optional<std::vector<std::uint8_t>> system_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

const char* const kPlatformName = "linux";

void watch_stop_requests(std::function<void()> on_stop) {
    // The handler only writes a byte to a pipe, which is safe in a signal handler whichever
    // thread it interrupts; SA_RESTART lets the interrupted call go on. A thread of ours reads
    // the pipe and does the work.
    static int pipe_ends[2] = {-1, -1};
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(pipe_ends[1], &byte, 1);
    };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::thread([on_stop = std::move(on_stop)] {
        char byte = 0;
        auto wait_for_signal = [&byte] {
            while (true) {
                const ssize_t got = read(pipe_ends[0], &byte, 1);
                if (got == 1) {
                    return true;
                }
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
        };
        if (!wait_for_signal()) {
            return;
        }
        on_stop();
        // A second request while the program stops: the user wants it gone now.
        if (wait_for_signal()) {
            std::_Exit(130);
        }
    }).detach();
}

} // namespace morvenhalt
