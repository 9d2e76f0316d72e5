#pragma once

// Raw HTTP over a loopback socket, for requests a client library would not send: no Host, a
// Host of our choosing, or several of one header.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt::probe {

struct Reply {
    int status = 0;
    // Header names in lower case.
    std::multimap<std::string, std::string> headers;
    std::string body;
    bool has_header_starting(const std::string& prefix) const;
};

// Sends the request's text as it is and reads the reply until the server closes the connection;
// nullopt when there is no connection or no reply.
std::optional<Reply> exchange(const std::string& address, int port, const std::string& request);

// A reply's text parsed; nullopt when it is no HTTP reply.
std::optional<Reply> parse_reply(const std::string& text);

// A connected socket (-1 when none), whose reads and writes give up after the seconds given, so a
// server that never answers fails the test instead of hanging it.
int connect_to(const std::string& address, int port, int timeout_seconds = 30);
// Sends all of the text; the count sent before the connection failed or the wait ran out.
std::size_t send_all(int socket_fd, const std::string& text);
// Reads until the server closes the connection or the wait runs out.
std::string receive_all(int socket_fd);

// A socket listening on [::1] at the port (0: any free one), as another program would hold it;
// -1 when the machine has no IPv6 loopback or the port is taken.
int listen_on_ipv6_loopback(int port);
// The local port of a socket.
int local_port(int socket_fd);

// Whether anything accepts a connection at the address and port.
bool can_connect(const std::string& address, int port);

// The local addresses of the sockets listening on the port, from /proc/net/tcp and tcp6, as
// "127.0.0.1", "::1" or "0.0.0.0".
std::vector<std::string> listening_addresses(int port);

} // namespace morvenhalt::probe
