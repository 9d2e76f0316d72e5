/*
 * Loopback TCP for Linux through POSIX calls: a listening socket is made, connections are taken
 * from it, bytes move, and one poll covers many sockets. Every socket and pipe end made here is
 * non-blocking, so the only call meant to sleep is the poll. The transfer calls fold errno into a
 * byte count, kWouldBlock or kBroken, retrying when a signal interrupts them. A pipe gives other
 * threads a way to end the poll: its read end is watched like a socket and has to be drained after
 * a wake, or each later poll returns at once.
 */
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvenhalt::net {
namespace {

int fd(Socket socket) {
    return static_cast<int>(socket);
}

// Closes the half-made socket, if there is one (-1 means none), so a failed attempt leaks no
// descriptor. The error number comes in by value, so whatever close does to errno can't change the
// reason reported.
Listening failed(Listening::Outcome outcome, int error, int handle) {
    if (handle >= 0) {
        close(handle);
    }
    Listening result;
    result.outcome = outcome;
    result.error = std::strerror(error);
    return result;
}

} // namespace

Listening listen_on_loopback(Loopback address, int port) {
    const int family = address == Loopback::V4 ? AF_INET : AF_INET6;
    // The flags take effect as the socket is created, which leaves no moment in which another
    // thread could fork and exec a child that inherits it.
    const int handle = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return failed(errno == EAFNOSUPPORT ? Listening::Outcome::NoSuchAddress
                                            : Listening::Outcome::Failed,
                      errno, -1);
    }
    // SO_REUSEADDR only: a restart on the same port works while old connections linger, and
    // unlike SO_REUSEPORT it lets no second listener share the port.
    const int yes = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address == Loopback::V4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        v6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (bind(handle, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        const int error = errno;
        const auto outcome = error == EADDRINUSE      ? Listening::Outcome::InUse
                             : error == EADDRNOTAVAIL ? Listening::Outcome::NoSuchAddress
                                                      : Listening::Outcome::Failed;
        return failed(outcome, error, handle);
    }
    // An address in use can show up here even after bind succeeded: with SO_REUSEADDR, Linux lets
    // two sockets bind the same port while neither listens, and the second to call listen is
    // refused.
    if (listen(handle, SOMAXCONN) != 0) {
        return failed(errno == EADDRINUSE ? Listening::Outcome::InUse : Listening::Outcome::Failed,
                      errno, handle);
    }
    // Asks the system for the bound address, because with port 0 the number was chosen during
    // bind. The length is reset to the whole storage first, since getsockname reads it as the room
    // available.
    length = sizeof(storage);
    getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length);
    Listening result;
    result.outcome = Listening::Outcome::Listening;
    result.socket = handle;
    result.port =
        ntohs(address == Loopback::V4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return result;
}

Socket accept_connection(Socket listening) {
    while (true) {
        // Linux doesn't pass the listener's non-blocking flag on to accepted sockets, so it is
        // asked for again here. Without it one slow client could stall the thread that serves the
        // others.
        const int handle = accept4(fd(listening), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (handle >= 0) {
            const int yes = 1;
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
            return handle;
        }
        // A connection that was reset before we took it is gone; look for the next one.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        return kNoSocket;
    }
}

std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size) {
    while (true) {
        const ssize_t got = recv(fd(socket), buffer, size, 0);
        if (got >= 0) {
            return got;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kBroken;
    }
}

std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size) {
    while (true) {
        // MSG_NOSIGNAL: a page that went away is an error here, not a SIGPIPE for the process.
        const ssize_t sent = send(fd(socket), data, size, MSG_NOSIGNAL);
        if (sent >= 0) {
            return sent;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kBroken;
    }
}

void shutdown_sending(Socket socket) {
    shutdown(fd(socket), SHUT_WR);
}

void close_socket(Socket socket) {
    if (socket != kNoSocket) {
        close(fd(socket));
    }
}

bool wait_for_sockets(std::vector<Watch>& watches, std::chrono::milliseconds longest) {
    // Same order as watches, so index i means the same socket in both when the results are copied
    // back.
    std::vector<pollfd> polled(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        polled[i].fd = fd(watches[i].socket);
        polled[i].events = static_cast<short>((watches[i].want_read ? POLLIN : 0) |
                                              (watches[i].want_write ? POLLOUT : 0));
    }
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(longest.count()));
    if (ready < 0) {
        // A signal that cuts the wait short counts as success, but this returns before the flags
        // below are written: each watch keeps what the caller put in it, false in a fresh one. On
        // a plain timeout the flags are all written as false.
        return errno == EINTR;
    }
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short seen = polled[i].revents;
        // A hang-up counts as readable even if only writing was asked for, because poll reports it
        // unasked; the reader then learns of the close from receive_some.
        watches[i].readable = (seen & (POLLIN | POLLHUP)) != 0;
        watches[i].writable = (seen & POLLOUT) != 0;
        watches[i].failed = (seen & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

Waker::Waker() {
    int ends[2] = {-1, -1};
    // If the pipe can't be made, both ends stay kNoSocket and ok() is false; wake and drain then
    // fail on descriptor -1 and do nothing.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_read = ends[0];
        m_write = ends[1];
    }
}

Waker::~Waker() {
    close_socket(m_read);
    close_socket(m_write);
}

void Waker::wake() {
    // A full pipe already wakes the loop, so a write that would block is as good as done.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fd(m_write), &byte, 1);
}

void Waker::drain() {
    char bytes[256];
    // Reads until the pipe is empty, when the non-blocking read gives -1. After 300 wakes the
    // reads give 256, 44 and then -1, so many wakes cost the loop one round.
    while (read(fd(m_read), bytes, sizeof(bytes)) > 0) {
    }
}

} // namespace morvenhalt::net
