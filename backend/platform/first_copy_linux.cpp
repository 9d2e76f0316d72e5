/*
 * Lets a later copy of the program reach the running one through a Unix socket in the storage
 * folder. The first copy binds the socket and serves it on a thread: it reads a line from each
 * peer, calls on_show if the line is the expected request, then answers. The later copy retries
 * its connection until a deadline, sends the request and counts only the full answer as success.
 * Both ends work out the socket's path with SocketAddress, so they meet at the same file.
 */
#include "first_copy.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace morvenhalt {
namespace {

constexpr const char* kSocketName = "morvenhalt.socket";
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";
// How long either end waits for the other to say its part.
constexpr int kTalkMs = 5000;

std::string error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The socket's address in the folder. A socket path holds at most 107 bytes; a deeper folder is
// reached through this process's own descriptor of it, whose path is short.
struct SocketAddress {
    sockaddr_un address{};
    // Stays open as long as the address does, because a path under /proc/self/fd works only while
    // this descriptor is open; -1 when the folder's own path is short enough.
    int folder_fd = -1;
    std::string path;

    ~SocketAddress() {
        if (folder_fd >= 0)
            ::close(folder_fd);
    }

    std::optional<std::string> resolve(const std::string& folder) {
        path = folder + "/" + kSocketName;
        // sun_path has 108 bytes on Linux and needs room for the NUL: a path of 107 bytes is used
        // as it is, one of 108 goes through the descriptor.
        if (path.size() >= sizeof address.sun_path) {
            folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd < 0)
                return error_text("open " + folder);
            path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        return std::nullopt;
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Reads what the other end says, up to a line.
std::string read_line(int fd) {
    std::string text;
    char c = 0;
    // The 5 seconds apply to each byte, not to the whole line. A timeout, a closed peer or 16
    // bytes without a newline ends the read with what has come, which then matches neither
    // message.
    while (text.size() < 16 && wait_for(fd, POLLIN, kTalkMs) && ::read(fd, &c, 1) == 1) {
        text += c;
        if (c == '\n')
            break;
    }
    return text;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error here; without it SIGPIPE would by
        // default end the process.
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

class SocketListener final : public LaterCopies {
  public:
    SocketListener(int listening, int stop_read, int stop_write, std::function<void()> on_show,
                   std::unique_ptr<SocketAddress> address)
        : m_listening(listening), m_stop_read(stop_read), m_stop_write(stop_write),
          m_address(std::move(address)),
          m_thread([this, show = std::move(on_show)] { serve(show); }) {}

    // The byte makes the stop pipe readable, which ends serve's poll. The join comes before the
    // closes, so the thread never polls a descriptor that is closed or reused. on_show must not
    // destroy the listener, since the thread cannot join itself.
    ~SocketListener() override {
        const char byte = 0;
        while (::write(m_stop_write, &byte, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
        ::unlink(m_address->path.c_str());
        ::close(m_listening);
        ::close(m_stop_read);
        ::close(m_stop_write);
    }

  private:
    void serve(const std::function<void()>& on_show) {
        for (;;) {
            pollfd entries[2] = {{m_listening, POLLIN, 0}, {m_stop_read, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (entries[1].revents != 0)
                return;
            const int peer = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            if (read_line(peer) == kShow) {
                // Runs before the answer, so the later copy hears "ok" only once on_show has
                // returned.
                on_show();
                write_all(peer, kShown);
            }
            ::close(peer);
        }
    }

    int m_listening;
    int m_stop_read;
    int m_stop_write;
    std::unique_ptr<SocketAddress> m_address;
    // Declared last, so the thread starts only after the descriptors that serve reads are set.
    std::thread m_thread;
};

} // namespace

std::variant<std::unique_ptr<LaterCopies>, std::string>
listen_for_later_copies(const std::string& folder, std::function<void()> on_show) {
    auto address = std::make_unique<SocketAddress>();
    if (auto error = address->resolve(folder))
        return *error;
    // A socket left by a copy that ended without tidying up; only the lock's holder gets here.
    ::unlink(address->path.c_str());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0)
        return error_text("socket");
    // The mode is set between bind and listen: nobody can connect until listen, so no connection
    // is made under the mode bind gave.
    if (::bind(listening, address->get(), sizeof address->address) != 0 ||
        ::chmod(address->path.c_str(), 0600) != 0 || ::listen(listening, 8) != 0) {
        std::string error = error_text("listen on " + folder + "/" + kSocketName);
        ::close(listening);
        return error;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        std::string error = error_text("pipe");
        ::close(listening);
        return error;
    }
    return std::unique_ptr<LaterCopies>(std::make_unique<SocketListener>(
        listening, stop[0], stop[1], std::move(on_show), std::move(address)));
}

std::optional<std::string> ask_first_copy_to_show(const std::string& folder) {
    SocketAddress address;
    if (auto error = address.resolve(folder))
        return error;
    // The first copy takes the lock a moment before it listens: give it that moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTalkMs);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return error_text("socket");
        if (::connect(fd, address.get(), sizeof address.address) == 0) {
            write_all(fd, kShow);
            const bool shown = read_line(fd) == kShown;
            ::close(fd);
            if (shown)
                return std::nullopt;
            return std::string("the first copy did not answer");
        }
        std::string error = error_text("connect to " + folder + "/" + kSocketName);
        ::close(fd);
        // A failed connection is tried again on a fresh socket after 100 ms, whatever the reason;
        // one that connects but gets no right answer is not retried.
        if (std::chrono::steady_clock::now() >= deadline)
            return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace morvenhalt
