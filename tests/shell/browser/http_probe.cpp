/*
 * Talks to a server over bare TCP sockets and takes its replies apart, with no HTTP client in
 * between to tidy the request. An exchange connects, writes the text, reads until the peer closes
 * or the wait runs out, closes the socket and splits what came into status, headers and body. A
 * request should therefore ask for the connection to be closed, or reading lasts until the
 * timeout. A function that returns a socket hands it to the caller to close, and -1 stands for
 * failure. The remaining helpers hold or inspect local ports, using the Linux socket tables under
 * /proc. No state is kept between calls.
 */
#include "http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

namespace morvenhalt::probe {
namespace {

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

int connect_to(const std::string& address, int port, int timeout_seconds) {
    // Large enough for either address family, and zeroed so that the fields not set below, such as
    // the IPv6 scope, are 0.
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A colon occurs in IPv6 text but not in dotted IPv4, so it picks the family. inet_pton reads
    // numeric addresses only: a name such as "localhost" is not looked up and gives -1.
    if (address.find(':') == std::string::npos) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) {
            return -1;
        }
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) {
            return -1;
        }
        length = sizeof(sockaddr_in6);
    }
    const int socket_fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        return -1;
    }
    // Set before connect because on Linux the send timeout limits connecting too. A timeout of 0
    // would mean waiting without end.
    timeval wait{timeout_seconds, 0};
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    setsockopt(socket_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    if (connect(socket_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

std::size_t send_all(int socket_fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take just a part: if 10 of 25 bytes go out, the next round starts at offset 10
        // with 15 left. MSG_NOSIGNAL turns a closed peer into an error result; otherwise SIGPIPE
        // would end the whole test process.
        const ssize_t n = send(socket_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

std::string receive_all(int socket_fd) {
    std::string text;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t n = recv(socket_fd, buffer.data(), buffer.size(), 0);
        // Zero is an orderly close and a negative result an error or the timeout. Both end the
        // loop and keep what has arrived, so the caller cannot tell them apart.
        if (n <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

bool Reply::has_header_starting(const std::string& prefix) const {
    for (const auto& [name, value] : headers) {
        // rfind from position 0 can match nowhere but at the start. The stored names are in lower
        // case, so the prefix must be as well.
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<Reply> exchange(const std::string& address, int port, const std::string& request) {
    const int socket_fd = connect_to(address, port);
    if (socket_fd < 0) {
        return std::nullopt;
    }
    // The count is not looked at: a server may refuse and close before it has taken the whole
    // request, and its reply is still worth reading.
    send_all(socket_fd, request);
    const std::string text = receive_all(socket_fd);
    close(socket_fd);
    return parse_reply(text);
}

std::optional<Reply> parse_reply(const std::string& text) {
    const auto end_of_head = text.find("\r\n\r\n");
    if (text.rfind("HTTP/1.", 0) != 0 || end_of_head == std::string::npos) {
        return std::nullopt;
    }
    Reply reply;
    // In "HTTP/1.1 200 OK" the version and the space fill the first 9 characters, so the three
    // digits begin at index 9.
    reply.status = std::stoi(text.substr(9, 3));
    std::istringstream head(text.substr(0, end_of_head));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        // getline cuts at the line feed and leaves the carriage return before it on the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        // For an empty or all-space value the search gives npos, and erasing that many characters
        // leaves an empty value.
        value.erase(0, value.find_first_not_of(' '));
        // The multimap keeps a header that comes twice, so tests can count repeats.
        reply.headers.emplace(lower(line.substr(0, colon)), value);
    }
    reply.body = text.substr(end_of_head + 4);
    return reply;
}

int listen_on_ipv6_loopback(int port) {
    const int socket_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
        return -1;
    }
    const int yes = 1;
    // Keeps the socket off IPv4, so the same port number stays free there for a test to try.
    setsockopt(socket_fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(socket_fd, 4) != 0) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

int local_port(int socket_fd) {
    // Asks the kernel, so the answer is right also for a socket bound to port 0, where the kernel
    // chose the number.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

bool can_connect(const std::string& address, int port) {
    const int socket_fd = connect_to(address, port);
    if (socket_fd < 0) {
        return false;
    }
    close(socket_fd);
    return true;
}

std::vector<std::string> listening_addresses(int port) {
    // Columns: sl local_address rem_address st ...; st 0A is LISTEN; addresses in hex, the
    // port after a colon.
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        // Drops the row of column titles.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            // The port is in hexadecimal: 1F90 stands for 8080.
            if (state != "0A" || colon == std::string::npos ||
                std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
                continue;
            }
            const std::string hex = local.substr(0, colon);
            std::array<unsigned char, 16> bytes{};
            // Two digits make a byte: 8 digits give the 4 bytes of IPv4 and 32 give the 16 of
            // IPv6. The count later picks the family.
            const std::size_t count = hex.size() / 2;
            for (std::size_t i = 0; i < count && i < bytes.size(); ++i) {
                bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
            }
            // The kernel prints each 32-bit word in host order (little-endian here).
            for (std::size_t word = 0; word < count / 4; ++word) {
                // The IPv4 loopback address is printed as 0100007F. Swapping the outer and then
                // the inner bytes of 01 00 00 7F gives 7F 00 00 01, the network order that
                // inet_ntop expects.
                std::swap(bytes[word * 4], bytes[word * 4 + 3]);
                std::swap(bytes[word * 4 + 1], bytes[word * 4 + 2]);
            }
            std::array<char, INET6_ADDRSTRLEN> text{};
            inet_ntop(count == 4 ? AF_INET : AF_INET6, bytes.data(), text.data(), text.size());
            found.emplace_back(text.data());
        }
    }
    return found;
}

} // namespace morvenhalt::probe
