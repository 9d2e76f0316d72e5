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

// Whether anything accepts a connection at the address and port.
bool can_connect(const std::string& address, int port);

// The local addresses of the sockets listening on the port, from /proc/net/tcp and tcp6, as
// "127.0.0.1", "::1" or "0.0.0.0".
std::vector<std::string> listening_addresses(int port);

} // namespace morvenhalt::probe
