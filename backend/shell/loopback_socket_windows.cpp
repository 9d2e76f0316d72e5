/*
 * The same loopback operations over Winsock, which has to be started before any socket call;
 * making a listener or a Waker does that, and the other functions rely on one of them having run.
 * Errors come from WSAGetLastError, read right after the failing call, and are sorted into
 * listening outcomes or into kWouldBlock and kBroken. Sockets are switched to non-blocking in a
 * separate step after creation or accept, and one that can't be switched is closed rather than
 * handed out. WSAPoll does the waiting, and a UDP socket connected to itself ends that wait from
 * another thread.
 */
#include "loopback_socket.h"

// WSAPoll needs Vista's declarations.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <mutex>

namespace morvenhalt::net {
namespace {

// SOCKET is unsigned, so kNoSocket (-1) turns into all one bits, which is INVALID_SOCKET; the two
// "none" values convert into each other.
SOCKET handle_of(Socket socket) {
    return static_cast<SOCKET>(socket);
}

bool winsock_ready() {
    static std::once_flag once;
    static bool ready = false;
    // Runs WSAStartup once however many threads arrive together; the others wait for its result. A
    // failure is remembered too, so later calls report it without trying again.
    std::call_once(once, [] {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

// Turns a Winsock error number into the system's own message in UTF-8, or into "Winsock error N"
// when the system has no text for it.
std::string system_text(int error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves marks such as %1 in the message
    // alone, as no arguments are given to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = "Winsock error " + std::to_string(error);
    if (length > 0 && text != nullptr) {
        // The first call only measures and the second fills. The length is passed explicitly, so
        // no terminating zero is counted or written into the string.
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                            nullptr);
        // System messages end in a line break, which would split a log line or a dialog text.
        while (!utf8.empty() &&
               (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
            utf8.pop_back();
        }
        result = utf8;
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return result;
}

Listening failed(Listening::Outcome outcome, int error, SOCKET handle) {
    if (handle != INVALID_SOCKET) {
        closesocket(handle);
    }
    Listening result;
    result.outcome = outcome;
    result.error = system_text(error);
    return result;
}

bool set_non_blocking(SOCKET handle) {
    u_long yes = 1;
    return ioctlsocket(handle, FIONBIO, &yes) == 0;
}

} // namespace

Listening listen_on_loopback(Loopback address, int port) {
    if (!winsock_ready()) {
        return failed(Listening::Outcome::Failed, WSASYSNOTREADY, INVALID_SOCKET);
    }
    const int family = address == Loopback::V4 ? AF_INET : AF_INET6;
    // NO_HANDLE_INHERIT keeps the listener out of child processes; one that inherited it would
    // hold the port after this program had closed its own handle.
    const SOCKET handle = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        return failed(error == WSAEAFNOSUPPORT ? Listening::Outcome::NoSuchAddress
                                               : Listening::Outcome::Failed,
                      error, INVALID_SOCKET);
    }
    // Exclusive use: on Windows SO_REUSEADDR would let any other program bind the same port and
    // take our connections.
    const BOOL yes = TRUE;
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
    sockaddr_storage storage{};
    int length = 0;
    if (address == Loopback::V4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<u_short>(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        const DWORD only = 1;
        setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                   sizeof(only));
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<u_short>(port));
        v6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (bind(handle, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        const int error = WSAGetLastError();
        // An exclusive socket of another account shows as access denied.
        const auto outcome = error == WSAEADDRINUSE || error == WSAEACCES
                                 ? Listening::Outcome::InUse
                             : error == WSAEADDRNOTAVAIL ? Listening::Outcome::NoSuchAddress
                                                         : Listening::Outcome::Failed;
        return failed(outcome, error, handle);
    }
    // Either step may fail, and the || stops at the first that does, so WSAGetLastError gives the
    // reason of that step. The arguments are evaluated before failed() closes the socket.
    if (listen(handle, SOMAXCONN) != 0 || !set_non_blocking(handle)) {
        return failed(Listening::Outcome::Failed, WSAGetLastError(), handle);
    }
    // Reads back the address bind settled on, which is where the real port comes from when 0 was
    // asked for.
    length = sizeof(storage);
    getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length);
    Listening result;
    result.outcome = Listening::Outcome::Listening;
    result.socket = static_cast<Socket>(handle);
    result.port =
        ntohs(address == Loopback::V4 ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                      : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return result;
}

Socket accept_connection(Socket listening) {
    while (true) {
        const SOCKET handle = accept(handle_of(listening), nullptr, nullptr);
        if (handle == INVALID_SOCKET) {
            // The client reset its connection while it was queued, which says nothing about the
            // next one in the queue. Other errors, WSAEWOULDBLOCK for an empty queue among them,
            // end the search.
            if (WSAGetLastError() == WSAECONNRESET) {
                continue;
            }
            return kNoSocket;
        }
        // A socket left blocking could hold up the loop for all connections in one recv, so this
        // client is dropped and the next one tried.
        if (!set_non_blocking(handle)) {
            closesocket(handle);
            continue;
        }
        const BOOL yes = TRUE;
        setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                   sizeof(yes));
        return static_cast<Socket>(handle);
    }
}

std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size) {
    const int got = recv(handle_of(socket), buffer, static_cast<int>(size), 0);
    if (got >= 0) {
        return got;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kBroken;
}

std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size) {
    const int sent = send(handle_of(socket), data, static_cast<int>(size), 0);
    if (sent >= 0) {
        return sent;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kBroken;
}

void shutdown_sending(Socket socket) {
    shutdown(handle_of(socket), SD_SEND);
}

void close_socket(Socket socket) {
    if (socket != kNoSocket) {
        closesocket(handle_of(socket));
    }
}

bool wait_for_sockets(std::vector<Watch>& watches, std::chrono::milliseconds longest) {
    std::vector<WSAPOLLFD> polled(watches.size());
    for (std::size_t i = 0; i < watches.size(); ++i) {
        polled[i].fd = handle_of(watches[i].socket);
        polled[i].events = static_cast<short>((watches[i].want_read ? POLLRDNORM : 0) |
                                              (watches[i].want_write ? POLLWRNORM : 0));
    }
    const int ready = WSAPoll(polled.data(), static_cast<ULONG>(polled.size()),
                              static_cast<INT>(longest.count()));
    // Unlike a poll cut short by a signal on Linux, no failure is excused here. The watches'
    // result flags are then left as the caller had them.
    if (ready == SOCKET_ERROR) {
        return false;
    }
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const short seen = polled[i].revents;
        // POLLHUP arrives without being asked for and is passed on as readable, so the reader
        // finds the close through receive_some. Flags from an earlier wait are overwritten, so the
        // same list can be used again.
        watches[i].readable = (seen & (POLLRDNORM | POLLHUP)) != 0;
        watches[i].writable = (seen & POLLWRNORM) != 0;
        watches[i].failed = (seen & (POLLERR | POLLNVAL)) != 0;
    }
    return true;
}

// Windows has no pipe that WSAPoll watches: a UDP socket on 127.0.0.1 that sends to itself. A
// datagram from anyone else only wakes the loop once for nothing.
Waker::Waker() {
    // Each early return here leaves both handles at kNoSocket, which ok() reports as false.
    if (!winsock_ready()) {
        return;
    }
    const SOCKET handle = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET) {
        return;
    }
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(self);
    // The order matters: bind with port 0 picks a free port, getsockname writes that port into
    // self, and connect then aims the socket at its own address so that a plain send reaches it.
    if (bind(handle, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        connect(handle, reinterpret_cast<sockaddr*>(&self), sizeof(self)) != 0 ||
        !set_non_blocking(handle)) {
        closesocket(handle);
        return;
    }
    m_read = static_cast<Socket>(handle);
    // One socket plays both ends, so the destructor closes m_read only; closing m_write as well
    // would close the same handle twice.
    m_write = m_read;
}

Waker::~Waker() {
    close_socket(m_read);
}

void Waker::wake() {
    const char byte = 1;
    send(handle_of(m_write), &byte, 1, 0);
}

void Waker::drain() {
    char bytes[256];
    // Each recv takes one datagram, not all the waiting bytes: three wakes need three reads, and a
    // fourth gives -1 because nothing is left. This ends only because the socket is non-blocking.
    while (recv(handle_of(m_read), bytes, sizeof(bytes), 0) > 0) {
    }
}

} // namespace morvenhalt::net
